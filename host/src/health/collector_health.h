// A collecting run's health in one place: the metrics its --metrics
// endpoint serves, the STATUS line and the watchdog systemd gets, read from
// where each figure is made (the session's tally, the link, the local
// database, the delivery of alerts).
//
// To show one more figure, add one registry call to RegisterMetrics in
// collector_health.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "collect/options.h"
#include "health/metric_registry.h"
#include "health/service_notifier.h"
#include "health/store_figures.h"

namespace smdr::host {

struct RunState;
namespace web {
class MetricsEndpoint;
}

namespace health {

class CollectorHealth {
 public:
  // Reads `run` (its counts, its link, its alerts) for as long as it lives;
  // `run` outlives it.
  CollectorHealth(const CollectOptions& options, RunState& run);
  ~CollectorHealth();
  CollectorHealth(const CollectorHealth&) = delete;
  CollectorHealth& operator=(const CollectorHealth&) = delete;

  // The --metrics endpoint, when asked for, and the notifier under systemd.
  // False with `error` set when the endpoint cannot listen.
  bool Start(std::string& error);
  // The source is open and the database writable: READY=1.
  void Ready();
  // The layout the module reads (the one detected, with auto).
  void NoteLayout(const std::string& layout);
  // The run begins to stop: STOPPING=1, and the endpoint closes.
  void Stop();
  // One attempt to deliver an alert through `channel`.
  void NoteDelivery(const std::string& channel, bool sent);

  const MetricRegistry& registry() const { return registry_; }

 private:
  void RegisterMetrics();
  std::string StatusText();
  std::string Layout();

  const CollectOptions& options_;
  RunState& run_;
  std::string sourceLabel_;
  std::string moduleName_;
  std::string moduleDigest_;
  MetricRegistry registry_;
  std::unique_ptr<StoreFigureReader> figures_;  // none with --no-db
  // The database is read once the run has created or upgraded it.
  std::atomic<bool> storeReady_{false};
  StoreFigures scraped_;  // read once per scrape, under mutex_
  std::unique_ptr<web::MetricsEndpoint> endpoint_;
  ServiceNotifier notifier_;
  std::mutex mutex_;
  std::string layout_;
  // Attempts by channel, sent (true) or failed.
  std::map<std::pair<std::string, bool>, uint64_t> deliveries_;
};

}  // namespace health
}  // namespace smdr::host
