// What `serve` knows of itself, at /metrics: the requests it answered by
// page and status, the database's size and the age of the newest call.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "health/metric_registry.h"
#include "query/store_reader.h"
#include "web/exchange.h"
#include "web/web_server.h"

namespace smdr::host::web {

class ServeMetrics {
 public:
  explicit ServeMetrics(const ServeOptions& options);

  // Counts an answered request under its page (a path the server has no
  // page for counts as "other", so that no request adds a label).
  void CountRequest(const std::string& path, int status);
  // The metrics, reading `db` now; the caller holds its exclusive use.
  Response Answer(StoreReader& db);

 private:
  health::MetricRegistry registry_;
  std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  StoreReader* reading_ = nullptr;  // during Answer only
};

}  // namespace smdr::host::web
