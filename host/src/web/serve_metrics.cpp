/*
 * Builds the /metrics answer from callbacks registered once in the constructor, which read their
 * figures when the registry writes its text. CountRequest and the request callback share requests_
 * under mutex_. Answer lends the database to the call-age callback through reading_, which the
 * mutex does not guard: the caller's exclusive use of the reader must cover the whole call.
 */
#include "web/serve_metrics.h"

#include <sys/stat.h>

#include "health/process_metrics.h"
#include "health/store_figures.h"
#include "health/utc_text.h"
#include "query/sql_dialect.h"
#include "session/host_version.h"

namespace smdr::host::web {

// Maps a path to one of a fixed set of labels, so requests_ cannot grow with the paths clients
// make up: "/extensions/101" counts under "/extensions/". A page needs an entry here to get a
// label of its own.
static std::string PageOf(const std::string& path) {
  for (const char* page : {"/", "/calls", "/calls.csv", "/rejected", "/healthz", "/style.css", "/metrics"}) {
    if (path == page) return page;
  }
  if (path.starts_with("/extensions/")) return "/extensions/";
  return "other";
}

// The callbacks hold `this`, so the object must stay where it is for as long as the registry is
// used.
ServeMetrics::ServeMetrics(const ServeOptions& options) {
  using health::MetricKind;
  registry_.AddMany(MetricKind::kCounter, "smdr_http_requests_total", "Requests answered, by page and status.",
                    [this] {
                      std::lock_guard<std::mutex> lock(mutex_);
                      std::vector<health::Sample> samples;
                      for (const auto& [key, count] : requests_) {
                        samples.push_back({{{"page", key.first}, {"status", std::to_string(key.second)}},
                                           static_cast<double>(count)});
                      }
                      return samples;
                    });
  // With a central store there is no local file to measure. The path is copied because the
  // callback runs long after `options` may be gone.
  if (options.central.conninfo.empty()) {
    const std::string path = options.dbPath;
    registry_.Add(MetricKind::kGauge, "smdr_database_size_bytes", "Size of the database file.", {},
                  [path]() -> std::optional<double> {
                    struct stat status = {};
                    if (stat(path.c_str(), &status) != 0) return std::nullopt;
                    return static_cast<double>(status.st_size);
                  });
  }
  registry_.Add(MetricKind::kGauge, "smdr_last_call_age_seconds", "Seconds since the newest call was stored.", {},
                [this]() -> std::optional<double> {
                  if (reading_ == nullptr) return std::nullopt;
                  std::string error;
                  if (!reading_->BeginRead(error)) return std::nullopt;
                  const SqlDialect& dialect = DialectOf(reading_->engine());
                  std::optional<int64_t> at;
                  {
                    // The inner block destroys the statement before EndRead closes the transaction
                    // it reads in.
                    ReadQuery newest(*reading_, std::string("SELECT ") + dialect.callReceivedAt + " FROM " +
                                                    reading_->Table("calls") + " c ORDER BY c.id DESC LIMIT 1");
                    if (newest.Next()) at = health::UtcTextSeconds(newest.View(0));
                  }
                  reading_->EndRead();
                  if (!at) return std::nullopt;
                  // A call stamped ahead of this host's clock gives 0, not a negative age.
                  return static_cast<double>(std::max<int64_t>(0, health::WallNowS() - *at));
                });
  registry_.AddInfo("smdr_build_info", "The smdr-host that runs.", {{"version", HostVersion()}});
  health::AddProcessMetrics(registry_);
}

void ServeMetrics::CountRequest(const std::string& path, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{PageOf(path), status}];
}

Response ServeMetrics::Answer(StoreReader& db) {
  reading_ = &db;
  Response response;
  response.headers.emplace_back("Content-Type", health::kMetricsContentType);
  response.body = registry_.Text();
  reading_ = nullptr;
  return response;
}

}  // namespace smdr::host::web
