// Delivery beside collection: a thread of its own, with a database
// connection of its own, sends the outbox's pending deliveries and retries
// a failed one with growing pauses for its lifetime (24 hours for an
// alert), in passes of DeliveryPass. A live source's silence and link are
// watched here too. Collection never waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "alerts/alert_rules.h"
#include "alerts/delivery_pass.h"
#include "alerts/outbox.h"
#include "alerts/source_watch.h"
#include "alerts/unwritten_alerts.h"
#include "sources/link_watch.h"
#include "store/disk_watch.h"
#include "store/statement.h"

namespace smdr::host::alerts {

class AlertDelivery {
 public:
  // `busyTimeoutMs`: how long a write waits for another writer's lock.
  AlertDelivery(const AlertConfig& config, std::string dbPath, std::string site, int busyTimeoutMs)
      : config_(config), dbPath_(std::move(dbPath)), site_(std::move(site)), busyTimeoutMs_(busyTimeoutMs) {}
  ~AlertDelivery();
  AlertDelivery(const AlertDelivery&) = delete;
  AlertDelivery& operator=(const AlertDelivery&) = delete;

  // Before Start: a live source, whose silence (`lastStoredMs`), link
  // (`link`, null for a source without one) and disk (`disk`) the rules
  // watch.
  void WatchSource(std::string sourceName, std::function<int64_t()> lastStoredMs, const LinkWatch* link,
                   const DiskWatch* disk);
  // Before Start: told of each attempt, on the delivery's thread.
  void OnAttempt(std::function<void(const std::string& channel, bool sent)> onAttempt) {
    onAttempt_ = std::move(onAttempt);
  }
  // The database must have the outbox (its schema upgraded) by now.
  void Start();
  // New deliveries are due.
  void Wake();
  // Delivers what is due, for at most `graceMs` from now, the attempt under
  // way included, then ends the thread.
  void Stop(int64_t graceMs = 10000);

 private:
  void Run();
  bool Open();
  // How long to wait before the next pass.
  int64_t Pause(const DeliveryPass::Tally& tally) const;
  void WatchTick();
  bool ReopenStates();
  int64_t OldestUnconfirmedMs();

  const AlertConfig& config_;
  std::string dbPath_;
  std::string site_;
  int busyTimeoutMs_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<DeliveryPass> pass_;
  std::string sourceName_;
  std::function<int64_t()> lastStoredMs_;
  const LinkWatch* link_ = nullptr;
  const DiskWatch* disk_ = nullptr;
  // Source alerts the outbox could not take: sent from memory meanwhile.
  UnwrittenAlerts unwritten_;
  std::unique_ptr<SourceWatch> watch_;
  bool watchesForwarding_ = false;  // a rule watches the calls not yet forwarded
  std::unique_ptr<Statement> oldestUnconfirmed_;
  std::function<void(const std::string& channel, bool sent)> onAttempt_;
  bool reopened_ = false;  // the states left open by an earlier run are read
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stop_ = false;
  // When delivery must end: set by Stop, read by the attempt under way too,
  // so that an attempt begun before the stop ends by then as well.
  std::atomic<int64_t> endByMs_{INT64_MAX};
  std::string lastError_;
};

}  // namespace smdr::host::alerts
