#include "collect/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "accounting/directory.h"
#include "accounting/money.h"
#include "accounting/rater.h"
#include "accounting/tariff_reader.h"
#include "accounting/tariff_store.h"
#include "alerts/alerts_file.h"
#include "alerts/call_alerts.h"
#include "alerts/delivery.h"
#include "detect/detector.h"
#include "detect/layout_names.h"
#include "detect/sample_reader.h"
#include "forward/forwarder.h"
#include "session/host_session.h"
#include "session/log_sink.h"
#include "session/module_loader.h"
#include "session/password.h"
#include "session/progress.h"
#include "sources/file_source.h"
#include "sources/follow_source.h"
#include "sources/prefixed_source.h"
#include "sources/follow_source.h"
#include "sources/serial_source.h"
#include "sources/tcp_client_link.h"
#include "sources/tcp_listen_source.h"
#include "session/stop_signal.h"
#include "store/call_spool.h"
#include "store/sqlite_store.h"
#include "store/text_writers.h"

namespace smdr::host {

static int UsageFailure(const std::string& message) {
  fprintf(stderr, "smdr-host: %s\n", message.c_str());
  return kExitUsage;
}

// About the bytes of the duplicate window's calls.
inline constexpr uint64_t kReadBackBytes = uint64_t{1} << 20;

static std::unique_ptr<Source> MakeSource(const CollectOptions& options, const std::string& input,
                                          SqliteStore* store, TcpClientLink*& link, FollowSource*& follow) {
  link = nullptr;
  follow = nullptr;
  switch (options.source) {
    case SourceKind::kFile:
      return std::make_unique<FileSource>(input, options.readTimeoutMs);
    case SourceKind::kFollow: {
      // A restart resumes after the last line the previous run took.
      std::optional<FollowPosition> resume;
      if (store != nullptr) {
        if (auto last = LastFollowPosition(store->handle(), store->site(), "file:" + options.followPath)) {
          resume = FollowPosition{last->fileIdentity, last->offset};
        }
      }
      // The bytes before the resume point are read again, their calls
      // counted as the earlier run's: the file is one input across
      // restarts, as much of it as the duplicate window would have seen.
      auto source = std::make_unique<FollowSource>(options.followPath, options.readTimeoutMs, resume, kReadBackBytes);
      follow = source.get();
      return source;
    }
    case SourceKind::kSerial:
      return std::make_unique<SerialSource>(options.serialDevice, options.baud, options.readTimeoutMs);
    case SourceKind::kListen:
      return std::make_unique<TcpListenSource>(options.listenAddress, options.readTimeoutMs);
    case SourceKind::kConnect: {
      auto client = std::make_unique<TcpClientLink>(options.connectAddress, options.readTimeoutMs,
                                                    options.loginTimeoutMs, options.longestBackoffMs);
      link = client.get();
      return client;
    }
    case SourceKind::kNone:
      return nullptr;
  }
  return nullptr;
}

// The two settings, checked to fit the module's 255 characters.
static bool ReadSettings(const CollectOptions& options, SessionSettings& settings, std::string& error) {
  if (options.layout.size() > kLongestSetting) {
    error = "--layout is " + std::to_string(options.layout.size()) + " characters long; the module takes at most " +
            std::to_string(kLongestSetting);
    return false;
  }
  settings.version = options.layout;
  if (options.source != SourceKind::kConnect) {
    if (options.zeroStrip.size() > kLongestSetting) {
      error = "--zero-strip is longer than " + std::to_string(kLongestSetting) + " characters";
      return false;
    }
    settings.parameter = options.zeroStrip;
    return true;
  }
  std::string warning;
  if (!ReadPbxPassword(options.passwordFile, settings.parameter, warning, error)) return false;
  if (!warning.empty()) fprintf(stderr, "smdr-host: warning: %s\n", warning.c_str());
  return true;
}

struct Outputs {
  std::unique_ptr<SqliteStore> db;
  std::unique_ptr<CallSpool> spool;
  std::unique_ptr<TextCallWriter> csv;
  std::unique_ptr<TextCallWriter> jsonl;
  std::vector<CallSink*> sinks;
};

static bool OpenOutputs(const CollectOptions& options, bool live, StoredCallObserver* observer, Outputs& outputs,
                        std::string& error) {
  if (!options.noDb) {
    outputs.db = std::make_unique<SqliteStore>(options.dbPath, options.site, live, options.busyTimeoutMs);
    outputs.db->SetObserver(observer);
    if (!outputs.db->Open()) {
      error = outputs.db->error();
      return false;
    }
    outputs.sinks.push_back(outputs.db.get());
    // A spool left behind by an outage goes in first.
    outputs.spool = std::make_unique<CallSpool>(options.dbPath + ".spool");
    if (outputs.spool->Exists()) {
      uint64_t stored = 0, duplicates = 0;
      if (!outputs.db->ReplaySpool(*outputs.spool, stored, duplicates)) {
        error = outputs.db->error();
        return false;
      }
      Log().Host(LogLevel::kInfo, "replayed the spool " + outputs.spool->path() + ": " + std::to_string(stored) +
                                      " calls stored, " + std::to_string(duplicates) + " already there");
    }
  }
  auto openText = [&](const std::string& path, TextFormat format, std::unique_ptr<TextCallWriter>& writer) {
    if (path.empty()) return true;
    writer = std::make_unique<TextCallWriter>(path, format, live);
    if (!writer->Open()) {
      error = writer->error();
      return false;
    }
    outputs.sinks.push_back(writer.get());
    return true;
  };
  return openText(options.csvPath, TextFormat::kCsv, outputs.csv) &&
         openText(options.jsonlPath, TextFormat::kJsonLines, outputs.jsonl);
}

static std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

static std::string CountsText(const ImportCounts& counts) {
  std::string text = Plural(counts.linesRead, "line", "lines") + " read, " +
                     Plural(counts.callsStored, "call", "calls") + " stored, " +
                     Plural(counts.duplicatesSkipped, "duplicate", "duplicates") + " skipped, " +
                     std::to_string(counts.Rejected()) + " rejected";
  if (counts.Rejected() == 0) return text;
  const char* separator = " (";
  for (int i = 0; i < kRejectReasons; ++i) {
    if (counts.rejected[i] == 0) continue;
    text += separator;
    text += RejectReasonName(static_cast<RejectReason>(i));
    text += " " + std::to_string(counts.rejected[i]);
    separator = ", ";
  }
  return text + ")";
}

// One input's ledger row and summary line.
class InputRecord {
 public:
  InputRecord(const CollectOptions& options, SqliteStore* store, HostSession& session, ImportCounts& total,
              RunEntry run, std::string layout, bool detected)
      : options_(options),
        store_(store),
        session_(session),
        total_(total),
        run_(run),
        layout_(std::move(layout)),
        detected_(detected) {}

  bool Begin(const std::string& sourceName, std::optional<uint64_t> fileSize, bool isFile) {
    session_.tally() = InputTally{};
    if (isFile) session_.tally().digest = std::make_unique<Sha256>();
    name_ = sourceName;
    open_ = true;
    if (store_ == nullptr) return true;
    ImportStart start{options_.site, sourceName, layout_, fileSize, ""};
    return store_->BeginInput(start, &session_.tally().counts);
  }

  // Ends the row; false when the database could not take it.
  bool End(ImportStatus status, const std::string& error, bool quiet = false) {
    if (!open_) return true;
    open_ = false;
    InputTally& tally = session_.tally();
    session_.KeepDelivered();
    session_.NoteFollowPosition();
    ImportEnd end{status, error, tally.digest ? tally.digest->HexDigest() : ""};
    bool recorded = true;
    std::string earlier;
    if (store_ != nullptr) {
      recorded = store_->FinishInput(end);
      if (!end.fileSha256.empty()) {
        if (auto when = EarlierCompleteImport(store_->handle(), end.fileSha256, store_->importId(),
                                              store_->unfinishedAtStart())) {
          earlier = *when;
        }
      }
    }
    std::string line = name_ + ": " + CountsText(tally.counts);
    if (detected_) line += "; layout " + layout_ + " (detected)";
    if (tally.lastLineUnended) line += "; the last line had no line end (stored as if it had)";
    if (!earlier.empty()) {
      line += "; already imported on " + earlier + "; " + Plural(tally.counts.callsStored, "new call", "new calls");
    }
    if (status == ImportStatus::kInterrupted) line += "; interrupted";
    if (status == ImportStatus::kFailed) line += "; failed";
    if (!quiet) Log().Summary(line);
    if (!quiet) WarnWhenNothingRead(tally);
    total_.Add(tally.counts);
    return recorded;
  }

  // Lines read and not one call: the layout is likely not the PBX's.
  void WarnWhenNothingRead(const InputTally& tally) const {
    const ImportCounts& counts = tally.counts;
    if (counts.linesRead == 0 || counts.callsStored > 0 || counts.duplicatesSkipped > 0 || counts.Rejected() > 0) {
      return;
    }
    const Verdict verdict = DetectLayout(run_, tally.head);
    Log().Host(LogLevel::kWarning, name_ + ": no call in " + std::to_string(counts.linesRead) +
                                       " lines read as " + layout_ + "; detection would choose " +
                                       DescribeVerdict(verdict) + " (see smdr-host detect)");
  }

 private:
  const CollectOptions& options_;
  SqliteStore* store_;
  HostSession& session_;
  ImportCounts& total_;
  RunEntry run_;
  std::string layout_;
  bool detected_;
  std::string name_;
  bool open_ = false;
};

static std::string OutputCounts(const Outputs& outputs) {
  std::string text;
  for (const CallSink* sink : outputs.sinks) {
    if (!text.empty()) text += ", ";
    const std::string_view where = sink->Describe();
    text += std::to_string(sink->Committed()) + " in " + (where == "-" ? "standard output" : std::string(where));
    if (!sink->error().empty()) text += " (failed)";
  }
  return text;
}

static bool ReaderClosedOutput(const Outputs& outputs) {
  for (const CallSink* sink : outputs.sinks) {
    if (sink->ClosedByReader()) return true;
  }
  return false;
}

struct RunState {
  // Alerts: the rules applied as calls are stored, and their delivery.
  // First, so that they outlive the store that tells them of each call.
  std::optional<alerts::AlertConfig> alertConfig;
  std::unique_ptr<alerts::CallAlerts> callAlerts;
  std::unique_ptr<alerts::AlertDelivery> delivery;
  LinkWatch linkWatch;
  DriverModule module;
  Outputs outputs;
  ImportCounts total;
  int inputs = 0;
  // Call accounting, read before any call so that a bad file stops nothing
  // half done.
  std::optional<accounting::Tariff> tariff;
  std::optional<accounting::Directory> directory;
  std::unique_ptr<accounting::Rater> rater;
  int64_t tariffId = 0;
};

// The source's name before it is open, as the alerts about it say it.
static std::string SourceLabel(const CollectOptions& options) {
  switch (options.source) {
    case SourceKind::kFollow:
      return "file:" + options.followPath;
    case SourceKind::kSerial:
      return "serial:" + options.serialDevice;
    case SourceKind::kListen:
      return "listen:" + options.listenAddress;
    case SourceKind::kConnect:
      return "pbx:" + options.connectAddress;
    case SourceKind::kFile:
    case SourceKind::kNone:
      return "input";
  }
  return "input";
}

static void StartAlerts(const CollectOptions& options, bool live, RunState& run) {
  if (!run.alertConfig || run.delivery) return;
  run.delivery = std::make_unique<alerts::AlertDelivery>(*run.alertConfig, options.dbPath, options.site);
  if (live) {
    alerts::CallAlerts* callAlerts = run.callAlerts.get();
    const bool hasLink = options.source == SourceKind::kListen || options.source == SourceKind::kConnect;
    run.delivery->WatchSource(SourceLabel(options), [callAlerts] { return callAlerts->lastStoredMs(); },
                              hasLink ? &run.linkWatch : nullptr);
  }
  alerts::AlertDelivery* delivery = run.delivery.get();
  run.callAlerts->OnAlertsCommitted([delivery] { delivery->Wake(); });
  run.delivery->Start();
}

static bool ReadAccountingFiles(const CollectOptions& options, RunState& run, std::string& error) {
  if (!options.tariffPath.empty()) {
    accounting::TariffLoad load = accounting::ReadTariffFile(options.tariffPath);
    if (!load.tariff) {
      error = load.error;
      return false;
    }
    run.tariff = std::move(load.tariff);
  }
  if (!options.directoryPath.empty()) {
    accounting::DirectoryLoad load = accounting::ReadDirectoryFile(options.directoryPath);
    if (!load.directory) {
      error = load.error;
      return false;
    }
    run.directory = std::move(load.directory);
  }
  return true;
}

// The outputs, and in the database the directory and the tariff the calls
// will be priced with.
static bool OpenStore(const CollectOptions& options, bool live, RunState& run, std::string& error) {
  if (run.alertConfig && !run.callAlerts) {
    run.callAlerts = std::make_unique<alerts::CallAlerts>(*run.alertConfig, options.site, live || options.alertImports);
  }
  if (!OpenOutputs(options, live, run.callAlerts.get(), run.outputs, error)) return false;
  // The schema is upgraded now: the outbox is there to deliver from.
  StartAlerts(options, live, run);
  if (!run.outputs.db) return true;
  sqlite3* db = run.outputs.db->handle();
  if (run.directory && !accounting::ReplaceDirectory(db, *run.directory, error)) return false;
  if (!run.tariff) return true;
  run.directory = accounting::LoadStoredDirectory(db, error);
  if (!run.directory) return false;
  const std::optional<int64_t> id = accounting::SaveTariff(db, *run.tariff, options.tariffPath, options.currency, error);
  if (!id) return false;
  run.tariffId = *id;
  std::optional<int64_t> pulsePrice;
  if (!options.pulsePrice.empty()) pulsePrice = accounting::ParseAmount(options.pulsePrice).tenThousandths;
  run.rater = std::make_unique<accounting::Rater>(*run.tariff, &*run.directory, pulsePrice);
  Log().Host(LogLevel::kInfo, "pricing the calls with " + options.tariffPath + " (tariff " + std::to_string(*id) + ")");
  return true;
}

static int CollectOne(const CollectOptions& options, const SessionSettings& settings, const std::string& input,
                      RunState& run) {
  std::string error;
  const bool live = options.source != SourceKind::kFile;
  // A followed file needs the ledger before it opens, to know where to resume.
  if (options.source == SourceKind::kFollow && !OpenStore(options, live, run, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }
  TcpClientLink* link = nullptr;
  FollowSource* follow = nullptr;
  std::unique_ptr<Source> source = MakeSource(options, input, run.outputs.db.get(), link, follow);
  if (run.alertConfig) {
    if (link != nullptr) link->Watch(&run.linkWatch);
    if (auto* listener = dynamic_cast<TcpListenSource*>(source.get())) listener->Watch(&run.linkWatch);
  }
  if (!source->Open(error)) {
    Log().Host(LogLevel::kError, error);
    return kExitSource;
  }
  if (run.outputs.sinks.empty() && !OpenStore(options, live, run, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }
  int rawFd = -1;
  if (!options.rawPath.empty()) {
    rawFd = open(options.rawPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (rawFd < 0) {
      Log().Host(LogLevel::kError, "cannot open the raw capture " + options.rawPath + ": " + strerror(errno));
      return kExitRunFailed;
    }
  }

  // With auto the module reads the first lines once per layout, and the
  // session then gets those same bytes again, ahead of the rest.
  SessionSettings chosen = settings;
  std::unique_ptr<PrefixedSource> prefixed;
  const bool detect = settings.version == kAutoLayout;
  if (detect) {
    SampleLimits limits;
    DetectOptions detectOptions;
    struct stat status = {};
    if (!source->Live() && input != "-" && stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      detectOptions.reference = status.st_mtime;
    } else {
      // A stream decides as soon as its calls make the layout plain.
      limits.enough = EnoughToDecide(run.module.run(), detectOptions);
    }
    Log().Host(LogLevel::kDetail, "reading the first lines of " + source->Name() + " to tell its layout");
    Sample sample = ReadSample(*source, limits);
    if (sample.ending == FillResult::kStopped && StopRequested()) {
      if (rawFd >= 0) close(rawFd);
      return kExitClean;
    }
    const Verdict verdict = DetectLayout(run.module.run(), sample.Lines(), detectOptions);
    const std::optional<std::string> layout = ChosenLayout(verdict);
    if (!layout && sample.lines > 0) {
      Log().Host(LogLevel::kError, "cannot tell the layout of " + source->Name() + ": " + DescribeVerdict(verdict) +
                                       "; name it with --layout (smdr-host detect shows every reading)");
      if (rawFd >= 0) close(rawFd);
      return kExitRunFailed;
    }
    chosen.version = layout.value_or("VER 1");
    if (layout) {
      Log().Host(LogLevel::kInfo, "layout of " + source->Name() + ": " + DescribeVerdict(verdict));
    }
    prefixed = std::make_unique<PrefixedSource>(std::move(sample.bytes), sample.ending, *source);
  }
  Source& feed = prefixed ? static_cast<Source&>(*prefixed) : *source;

  Outputs& outputs = run.outputs;
  HostSession session(chosen, feed, link, outputs.sinks, outputs.db.get(), rawFd);
  if (options.keepDuplicates) session.KeepDuplicates();
  session.PriceWith(run.rater.get(), run.tariffId);
  session.Follow(follow);
  // An import can be run again; calls a PBX has sent cannot be asked for again.
  if (source->Live() && outputs.spool) session.UseSpool(outputs.spool.get());
  InputRecord record(options, outputs.db.get(), session, run.total, run.module.run(), chosen.version, detect);
  bool ledgerOk = true;
  if (source->HasConnections()) {
    session.OnNewConnection([&] {
      ledgerOk = record.End(ImportStatus::kComplete, "") && ledgerOk;
      ++run.inputs;
      ledgerOk = record.Begin(source->Name(), std::nullopt, false) && ledgerOk;
    });
  } else {
    ++run.inputs;
    const bool isFile = options.source == SourceKind::kFile && input != "-";
    ledgerOk = record.Begin(source->Name(), source->TotalBytes(), isFile);
  }
  if (!ledgerOk) {
    Log().Host(LogLevel::kError, outputs.db->error());
    if (rawFd >= 0) close(rawFd);
    return kExitRunFailed;
  }
  Log().Host(LogLevel::kDetail, "module " + options.modulePath + ", source " + source->Name());
  Progress().Start(!options.noProgress && !source->Live(), source->TotalBytes());
  run.module.run()(&session.context());
  session.FinishWrites();
  Progress().Clear();

  bool committed = true;
  for (CallSink* sink : outputs.sinks) {
    // A flush can find the reader gone too.
    if (sink->ClosedByReader() || sink->Commit() || sink->ClosedByReader()) continue;
    committed = false;
    // The session has said it already when the failure was its write.
    if (sink->error() != session.storageError()) Log().Host(LogLevel::kError, sink->error());
  }
  if (ReaderClosedOutput(outputs)) {
    record.End(ImportStatus::kInterrupted, "standard output was closed by its reader", true);
    return kExitReaderGone;
  }
  if (rawFd >= 0) close(rawFd);

  const bool sourceFailed = CurrentStopReason() == StopReason::kFailure && session.storageError().empty();
  const bool failed = !committed || !session.storageError().empty() || sourceFailed;
  const ImportStatus status = failed                                             ? ImportStatus::kFailed
                              : CurrentStopReason() == StopReason::kSignal ? ImportStatus::kInterrupted
                                                                                 : ImportStatus::kComplete;
  std::string why = session.storageError();
  if (why.empty() && !committed) why = "an output could not be committed";
  if (why.empty() && sourceFailed) why = "the source failed";
  if (!record.End(status, why) && !failed) {
    Log().Host(LogLevel::kError, outputs.db->error());
    return kExitRunFailed;
  }
  if (sourceFailed && committed) {
    Log().Host(LogLevel::kError, "the run stopped on a failure of its source");
    return kExitRunFailed;
  }
  if (failed) return kExitRunFailed;
  return kExitClean;
}

int Collect(const CollectOptions& given) {
  CollectOptions options = given;
  SessionSettings settings;
  std::string error;
  if (!ReadSettings(options, settings, error)) return UsageFailure(error);
  const bool live = options.source != SourceKind::kFile;
  if (!Log().Open(options.logPath, options.verbosity, live, error)) return UsageFailure(error);
  Log().SetLanguage(options.logLanguage.value_or(LogLanguageFromEnvironment()));
  // On a terminal an import shows its progress line, not a line per call.
  const bool terminal = options.logPath.empty() && isatty(STDERR_FILENO) == 1;
  Log().ShowCallLines(options.verbosity >= 2 || !terminal || live);
  InstallStopSignals();

  RunState run;
  if (!ReadAccountingFiles(options, run, error)) return UsageFailure(error);
  if (!options.alertsPath.empty()) {
    alerts::AlertsLoad load = alerts::ReadAlertsFile(options.alertsPath);
    if (!load.config) return UsageFailure(load.error);
    run.alertConfig = std::move(load.config);
  }
  if (options.modulePath.empty()) options.modulePath = DefaultModulePath();
  if (!run.module.Load(options.modulePath)) {
    fprintf(stderr, "smdr-host: %s\n", run.module.error().c_str());
    return kExitModule;
  }
  // --forward: a thread of its own sends what the run stores; leaving this
  // function stops it, after it has sent what PostgreSQL will take.
  Forwarder forwarder;
  if (!options.forwardConninfo.empty()) {
    forwarder.Start(options.dbPath, options.forwardConninfo, options.forwardPasswordFile, options.forwardSchema,
                    options.site);
  }
  int status = kExitClean;
  if (options.inputs.empty()) {
    status = CollectOne(options, settings, "", run);
  } else {
    for (const std::string& input : options.inputs) {
      status = CollectOne(options, settings, input, run);
      if (status != kExitClean || CurrentStopReason() == StopReason::kSignal) break;
      ResetStopAfterEndOfInput();
    }
  }
  // What the run raised goes out before it ends, as far as the channels take it.
  if (run.delivery) run.delivery->Stop();
  if (run.inputs > 1 && status != kExitReaderGone) Log().Summary("all " + std::to_string(run.inputs) + " inputs: " + CountsText(run.total));
  if (status == kExitReaderGone) {
    Log().Flush();
    return status;
  }
  if (!run.outputs.sinks.empty()) {
    const char* how = status == kExitClean ? "" : "the run failed; ";
    Log().Host(status == kExitClean ? LogLevel::kInfo : LogLevel::kError,
               std::string(how) + "calls stored: " + OutputCounts(run.outputs));
  }
  Log().Flush();
  if (HurrySignal() != 0) return 128 + HurrySignal();
  return status;
}

}  // namespace smdr::host
