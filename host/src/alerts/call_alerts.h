// The rules applied to every stored call, inside the call's transaction:
// an alert that matches is written to the outbox with the call, so that no
// alert is kept without its call. An alert that cannot be written is
// logged as an error and the call is stored all the same.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alerts/alert_rules.h"
#include "alerts/alert_text.h"
#include "alerts/outbox.h"
#include "store/statement.h"
#include "store/stored_call_observer.h"

namespace smdr::host::alerts {

class CallAlerts final : public StoredCallObserver {
 public:
  // `raise`: whether the calls of the run raise alerts (a live source, or a
  // file import with --alert-imports); calls replayed from the spool always do.
  CallAlerts(const AlertConfig& config, std::string site, bool raise)
      : config_(config), site_(std::move(site)), raise_(raise) {}
  ~CallAlerts() override;
  // Called after a commit that wrote alerts.
  void OnAlertsCommitted(std::function<void()> wake) { wake_ = std::move(wake); }
  // When the last call was stored (wall clock ms); 0 before the first.
  int64_t lastStoredMs() const { return lastStoredMs_.load(std::memory_order_relaxed); }

  bool CallStored(sqlite3* db, int64_t callId, const CallRow& row, bool replayed, std::string& error) override;
  void Committed() override;
  void Closing(sqlite3* db) override;

 private:
  bool Prepare(sqlite3* db, std::string& error);
  bool LoadCall(int64_t callId, AlertCall& call, std::string& error);
  // What the rule raises for the call, written to the outbox.
  bool RaiseFor(sqlite3* db, const Rule& rule, int64_t callId, const CallRow& row, const CallFacts& facts,
                std::optional<AlertCall>& call, std::string& error);
  bool CheckWindow(sqlite3* db, const Rule& rule, const CallRow& row, std::string& error);
  // Whether an alert of the rule covers a window overlapping the one ending at `end`.
  bool WindowAlerted(sqlite3* db, const Rule& rule, const std::string& end, bool& alerted, std::string& error);
  bool RaiseWindow(sqlite3* db, const Rule& rule, const std::string& end, std::string& error);
  NewAlert NewAlertOf(const Rule& rule, const char* kind, int64_t callId, std::string eventTime) const;
  bool Write(sqlite3* db, const NewAlert& alert, std::string& error);
  // After a failure: true when the call stays stored (the failure logged).
  bool Unwritten(sqlite3* db, const std::string& what, std::string& error);

  const AlertConfig& config_;
  std::string site_;
  bool raise_;
  std::function<void()> wake_;
  std::atomic<int64_t> lastStoredMs_{0};
  bool wrote_ = false;
  sqlite3* preparedFor_ = nullptr;
  std::unique_ptr<Statement> callById_;
  std::unique_ptr<Statement> window_;
  std::unique_ptr<Statement> windowCosts_;
  std::unique_ptr<Statement> windowAlerted_;
};

}  // namespace smdr::host::alerts
