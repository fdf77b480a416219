/*
 * Gathers a collecting run's figures and gives them out in two ways: as metrics the endpoint
 * renders on request, and as a status line the notifier asks for. The constructor registers
 * callbacks that read the run's counts, link and database when they are called. The store's
 * figures are the exception: a snapshot reads them once before each collect, and the callbacks
 * share it. mutex_ guards that snapshot, the layout and the delivery counts. Until Ready is called
 * the database is not read at all.
 */
#include "health/collector_health.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "collect/make_source.h"
#include "collect/run_state.h"
#include "health/process_metrics.h"
#include "session/host_version.h"
#include "session/log_sink.h"
#include "store/file_digest.h"
#include "web/metrics_endpoint.h"

namespace smdr::host::health {

// The module's contract has no version of its own: the file's digest says
// exactly which module runs.
static std::string ModuleDigest(const std::string& path) {
  // An empty result means the file could not be opened or read to its end; the module's version
  // label is then empty.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  Sha256 digest;
  unsigned char buffer[65536];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) digest.Update(buffer, static_cast<size_t>(got));
  close(fd);
  // read gives -1 on an error: a digest of the part read so far would name a module that does not
  // exist.
  if (got < 0) return "";
  // 16 hex digits are the first 64 of the digest's 256 bits, so compare them with the start of a
  // full SHA-256.
  return "sha256:" + digest.HexDigest().substr(0, 16);
}

// "/opt/m/pbx.so" gives "pbx.so"; a path without a slash comes back whole.
static std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `options` is kept by reference and must outlive this object, as `run` must. The module's digest
// is taken once, here, so a file replaced later does not change the label.
CollectorHealth::CollectorHealth(const CollectOptions& options, RunState& run)
    : options_(options),
      run_(run),
      sourceLabel_(SourceLabel(options)),
      moduleName_(BaseName(options.modulePath)),
      moduleDigest_(ModuleDigest(options.modulePath)),
      layout_(options.layout) {
  // figures_ stays null without a database; RegisterMetrics and StatusText test it to leave the
  // store's figures out.
  if (!options.noDb) figures_ = std::make_unique<StoreFigureReader>(options.dbPath);
  if (run.alertConfig) {
    for (const alerts::Channel& channel : run.alertConfig->channels) {
      // Both results start at 0, so a channel's series exist before its first attempt and a rise
      // from 0 to 1 can be seen.
      deliveries_[{channel.name, true}] = 0;
      deliveries_[{channel.name, false}] = 0;
    }
  }
  // Comes last, because which metrics are registered depends on figures_ being set.
  RegisterMetrics();
}

// Members are destroyed in reverse order: deliveries_, layout_ and mutex_ go before endpoint_,
// whose callback uses them. So Stop has to run first. It may have run already, and the notifier
// and the endpoint must bear a second call.
CollectorHealth::~CollectorHealth() { Stop(); }

// Returns a copy made under mutex_, which is not recursive: a caller must not hold it already.
std::string CollectorHealth::Layout() {
  std::lock_guard<std::mutex> lock(mutex_);
  return layout_;
}

void CollectorHealth::RegisterMetrics() {
  MetricRegistry& r = registry_;
  const std::string source = sourceLabel_;
  // The summary line's counts, labelled by source.
  auto counts = [this, source](auto pick) {
    // `pick` chooses one count. Each metric reads the tally for itself, so two counters of one
    // scrape can come from different moments of the run.
    return [this, source, pick]() -> std::vector<Sample> {
      return {Sample{{{"source", source}}, static_cast<double>(pick(run_.liveCounts.Read()))}};
    };
  };
  r.AddMany(MetricKind::kCounter, "smdr_lines_read_total", "Lines read from the source.",
            counts([](const ImportCounts& c) { return c.linesRead; }));
  r.AddMany(MetricKind::kCounter, "smdr_calls_stored_total", "Calls stored (in the database, or its spool).",
            counts([](const ImportCounts& c) { return c.callsStored; }));
  r.AddMany(MetricKind::kCounter, "smdr_duplicates_skipped_total",
            "Calls skipped because the database held them already.",
            counts([](const ImportCounts& c) { return c.duplicatesSkipped; }));
  r.AddMany(MetricKind::kCounter, "smdr_lines_rejected_total", "Call lines the module refused, by reason.",
            [this, source]() {
              // One read serves all the reasons, so their samples belong to the same moment. A
              // reason with no rejects yet still gets its sample of 0.
              const ImportCounts c = run_.liveCounts.Read();
              std::vector<Sample> samples;
              for (int i = 0; i < kRejectReasons; ++i) {
                samples.push_back({{{"source", source}, {"reason", RejectReasonName(static_cast<RejectReason>(i))}},
                                   static_cast<double>(c.rejected[i])});
              }
              return samples;
            });
  r.Add(MetricKind::kGauge, "smdr_memory_queue_calls",
        "Calls waiting in memory because neither the database nor the spool takes them (a full disk).", {},
        [this] { return static_cast<double>(run_.liveCounts.Held()); });
  if (options_.source == SourceKind::kListen || options_.source == SourceKind::kConnect) {
    r.Add(MetricKind::kGauge, "smdr_link_up", "1 while the PBX is connected (and logged in), else 0.",
          {{"source", source}}, [this] { return run_.linkWatch.up.load() ? 1.0 : 0.0; });
  }
  if (figures_) {
    // The database is read before the lock is taken, so a slow read does not hold up NoteDelivery
    // or NoteLayout; only the assignment runs under mutex_.
    r.BeforeEachCollect([this] {
      const StoreFigures figures = storeReady_ ? figures_->Read() : StoreFigures{};
      std::lock_guard<std::mutex> lock(mutex_);
      scraped_ = figures;
    });
    // Hands out a copy of the last snapshot. The helpers below turn one field of it into a metric,
    // and a field without a value leaves the sample out instead of showing 0.
    auto figures = [this]() {
      std::lock_guard<std::mutex> lock(mutex_);
      return scraped_;
    };
    auto figure = [figures](auto pick) {
      return [figures, pick]() -> std::optional<double> {
        const std::optional<int64_t> value = pick(figures());
        if (!value) return std::nullopt;
        return static_cast<double>(*value);
      };
    };
    auto ageOf = [figures](auto pick) {
      return [figures, pick]() -> std::optional<double> {
        const std::optional<int64_t> at = pick(figures());
        if (!at) return std::nullopt;
        // Stored at 1000 and read at 1060 gives 60; a clock that now says 995 gives 0, not -5.
        return static_cast<double>(std::max<int64_t>(0, WallNowS() - *at));
      };
    };
    r.Add(MetricKind::kGauge, "smdr_last_call_age_seconds", "Seconds since the newest call was stored.", {},
          ageOf([](const StoreFigures& f) { return f.lastCallReceivedS; }));
    r.Add(MetricKind::kGauge, "smdr_spool_calls", "Calls waiting in the spool for the database to take them.", {},
          figure([](const StoreFigures& f) { return f.spoolCalls; }));
    r.Add(MetricKind::kGauge, "smdr_database_size_bytes", "Size of the database file.", {},
          figure([](const StoreFigures& f) { return f.databaseBytes; }));
    r.Add(MetricKind::kGauge, "smdr_database_wal_bytes", "Size of the database's write-ahead log.", {},
          figure([](const StoreFigures& f) { return f.walBytes; }));
    if (run_.alertConfig) {
      r.Add(MetricKind::kGauge, "smdr_outbox_pending", "Alert deliveries waiting to be made.", {},
            figure([](const StoreFigures& f) { return f.pendingDeliveries; }));
    }
    if (!options_.forwardConninfo.empty()) {
      r.Add(MetricKind::kGauge, "smdr_forward_backlog_calls", "Calls not yet confirmed by the central store.", {},
            figure([](const StoreFigures& f) { return f.unforwardedCalls; }));
      r.Add(MetricKind::kGauge, "smdr_forward_oldest_unconfirmed_age_seconds",
            "Seconds since the oldest call not yet confirmed by the central store was stored (0: none waits).", {},
            [figures]() -> std::optional<double> {
              const StoreFigures f = figures();
              // An unknown backlog leaves the sample out, whereas a known backlog of 0 is reported
              // as an age of 0.
              if (!f.unforwardedCalls) return std::nullopt;
              if (*f.unforwardedCalls == 0 || !f.oldestUnforwardedReceivedS) return 0.0;
              return static_cast<double>(std::max<int64_t>(0, WallNowS() - *f.oldestUnforwardedReceivedS));
            });
    }
  }
  if (run_.alertConfig) {
    r.AddMany(MetricKind::kCounter, "smdr_deliveries_total",
              "Attempts to deliver an alert, by channel and result: sent (the channel confirmed it) or failed "
              "(retried later, until the delivery's lifetime ends).",
              [this]() {
                std::lock_guard<std::mutex> lock(mutex_);
                std::vector<Sample> samples;
                // The map's order lists the channels by name, each with its failed attempts before
                // the sent ones.
                for (const auto& [key, count] : deliveries_) {
                  samples.push_back({{{"channel", key.first}, {"result", key.second ? "sent" : "failed"}},
                                     static_cast<double>(count)});
                }
                return samples;
              });
  }
  r.AddMany(MetricKind::kGauge, "smdr_module_info", "The driver module: its file, its digest and the layout it reads.",
            [this]() -> std::vector<Sample> {
              // The value is always 1 and the labels carry the facts. The layout is asked for at
              // each collect, because NoteLayout can change it during the run.
              return {Sample{{{"name", moduleName_}, {"version", moduleDigest_}, {"layout", Layout()}}, 1}};
            });
  r.AddInfo("smdr_build_info", "The smdr-host that runs.", {{"version", HostVersion()}});
  AddProcessMetrics(r);
}

void CollectorHealth::NoteDelivery(const std::string& channel, bool sent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A channel not listed by the constructor gets an entry here, counted from 0.
  ++deliveries_[{channel, sent}];
}

static std::string LocalTimeText(int64_t seconds) {
  const time_t at = static_cast<time_t>(seconds);
  tm local = {};
  // localtime_r fills the caller's own struct, where localtime would share one between threads.
  localtime_r(&at, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// One line for `systemctl status`: the source, today's calls, the last
// call and the forward lag.
std::string CollectorHealth::StatusText() {
  std::string text = sourceLabel_;
  if (options_.source == SourceKind::kListen || options_.source == SourceKind::kConnect) {
    text += run_.linkWatch.up.load() ? " (PBX connected)" : " (no PBX connected)";
  }
  if (!figures_) return text + "; " + std::to_string(run_.liveCounts.Read().callsStored) + " calls stored";
  // Read afresh instead of taken from scraped_, which changes only when the metrics are collected
  // and would stay empty in a run nobody scrapes.
  const StoreFigures f = storeReady_ ? figures_->Read() : StoreFigures{};
  text += "; " + (f.callsToday ? std::to_string(*f.callsToday) : std::string("?")) + " calls today";
  text += f.lastCallReceivedS ? "; last call stored " + LocalTimeText(*f.lastCallReceivedS) : "; no call stored yet";
  if (!options_.forwardConninfo.empty() && f.unforwardedCalls) {
    text += "; forward lag " + std::to_string(*f.unforwardedCalls) + " calls";
    if (*f.unforwardedCalls > 0 && f.oldestUnforwardedReceivedS) {
      text += ", the oldest waiting " + std::to_string(std::max<int64_t>(0, WallNowS() - *f.oldestUnforwardedReceivedS)) + " s";
    }
  }
  // The spool is mentioned only while calls wait in it, so its mere presence in the line tells of
  // a delay.
  if (f.spoolCalls && *f.spoolCalls > 0) text += "; " + std::to_string(*f.spoolCalls) + " calls in the spool";
  return text;
}

bool CollectorHealth::Start(std::string& error) {
  if (!options_.metrics.listen.empty()) {
    endpoint_ = std::make_unique<web::MetricsEndpoint>();
    // The registry was filled by the constructor, so the first request already finds every metric.
    // On failure the notifier is not started.
    if (!endpoint_->Start(options_.metrics, [this] { return registry_.Text(); }, error)) return false;
  }
  notifier_.Start([this] { return StatusText(); });
  return true;
}

void CollectorHealth::Ready() {
  // Set before the notifier is told, so a status text made after that already reads the database.
  storeReady_ = true;
  notifier_.Ready();
}

void CollectorHealth::NoteLayout(const std::string& layout) {
  std::lock_guard<std::mutex> lock(mutex_);
  layout_ = layout;
}

void CollectorHealth::Stop() {
  notifier_.Stop();
  // endpoint_ is null when no listen address was given or Start was never called.
  if (endpoint_) endpoint_->Stop();
}

}  // namespace smdr::host::health
