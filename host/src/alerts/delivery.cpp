#include "alerts/delivery.h"

#include <time.h>

#include <algorithm>

#include "alerts/channel.h"
#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"

namespace smdr::host::alerts {

inline constexpr int64_t kLongestWaitMs = 1000;
inline constexpr int kBatch = 100;

AlertDelivery::~AlertDelivery() {
  Stop(0);
  if (db_ != nullptr) sqlite3_close(db_);
}

void AlertDelivery::WatchSource(std::string sourceName, std::function<int64_t()> lastStoredMs,
                                const LinkWatch* link) {
  sourceName_ = std::move(sourceName);
  lastStoredMs_ = std::move(lastStoredMs);
  link_ = link;
  watch_ = std::make_unique<SourceWatch>(config_, WallNowMs());
}

void AlertDelivery::Start() {
  if (thread_.joinable()) return;
  InitCurlOnce();
  thread_ = std::thread([this] {
    health::ThreadBeat beat(health::Beat::kDelivery);
    Run();
  });
}

void AlertDelivery::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void AlertDelivery::Stop(int64_t graceMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
    endByMs_.store(WallNowMs() + graceMs);
  }
  wake_.notify_one();
  thread_.join();
}

bool AlertDelivery::Open() {
  if (db_ != nullptr) return true;
  if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    if (error != lastError_) Log().Host(LogLevel::kError, "alerts: cannot open " + dbPath_ + ": " + error);
    lastError_ = error;
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  return true;
}

void AlertDelivery::Run() {
  for (;;) {
    if (Open()) {
      WatchTick();
      DeliverDue(INT64_MAX, false);
    }
    int64_t waitMs = kLongestWaitMs;
    if (db_ != nullptr) {
      if (const std::optional<int64_t> next = NextDueMs(db_)) waitMs = std::clamp<int64_t>(*next - WallNowMs(), 0, waitMs);
    }
    health::Progress();
    std::unique_lock<std::mutex> lock(mutex_);
    if (waitMs > 0 && !stop_ && !woken_) {
      health::WaitingByDesign idle;
      wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || woken_; });
    }
    woken_ = false;
    if (stop_) break;
  }
  // A last pass, so that what the run raised at its end goes out now.
  const int64_t endBy = endByMs_.load();
  if (WallNowMs() < endBy && Open()) DeliverDue(endBy, true);
}

void AlertDelivery::DeliverDue(int64_t deadlineMs, bool stopping) {
  std::vector<std::string> failedChannels;
  for (;;) {
    std::vector<DueDelivery> due;
    std::string error;
    if (!LoadDueDeliveries(db_, WallNowMs(), kBatch, due, error)) {
      if (error != lastError_) Log().Host(LogLevel::kError, "alerts: " + error);
      lastError_ = error;
      return;
    }
    bool sentAny = false;
    for (const DueDelivery& delivery : due) {
      if (WallNowMs() >= deadlineMs) return;
      if (!stopping) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      if (std::find(failedChannels.begin(), failedChannels.end(), delivery.channel) != failedChannels.end()) continue;
      Deliver(delivery, failedChannels);
      sentAny = true;
    }
    if (due.size() < static_cast<size_t>(kBatch) || !sentAny) return;
  }
}

void AlertDelivery::Deliver(const DueDelivery& delivery, std::vector<std::string>& failedChannels) {
  std::string error;
  const Channel* channel = config_.FindChannel(delivery.channel);
  SendResult result;
  if (channel == nullptr) {
    result.error = "the alerts file " + config_.path + " has no channel named " + delivery.channel + " any more";
  } else {
    OutgoingMessage message{delivery.uid, delivery.text.subject, delivery.text.body, delivery.text.json, "", ""};
    health::HangHereIfTested(health::Beat::kDelivery);
    result = Send(*channel, message, {&endByMs_});
  }
  if (onAttempt_) onAttempt_(delivery.channel, result.accepted);
  health::Progress();
  if (result.accepted) {
    if (!MarkSent(db_, delivery, error)) Log().Host(LogLevel::kError, "alerts: " + error);
    Log().Host(LogLevel::kDetail, "alert " + delivery.uid + " delivered to " + delivery.channel);
    return;
  }
  const int64_t now = WallNowMs();
  const int64_t attempts = delivery.attempts + 1;
  const int64_t next = now + RetryPauseMs(attempts);
  const bool giveUp = channel == nullptr || next > delivery.createdMs + kDeliveryLifetimeMs;
  if (!MarkAttemptFailed(db_, delivery, result.error, giveUp, next, error)) {
    Log().Host(LogLevel::kError, "alerts: " + error);
  }
  if (giveUp) {
    Log().Host(LogLevel::kError, "alert " + delivery.uid + " (" + delivery.text.subject + ") could not be delivered to " +
                                     delivery.channel + " and is given up: " + result.error);
    return;
  }
  Log().Host(attempts == 1 ? LogLevel::kWarning : LogLevel::kDetail,
             "alert " + delivery.uid + " not delivered to " + delivery.channel + " (attempt " +
                 std::to_string(attempts) + "): " + result.error + "; next attempt in " +
                 std::to_string(RetryPauseMs(attempts) / 1000) + " s");
  failedChannels.push_back(delivery.channel);
  if (!PostponeChannel(db_, delivery.channel, next, error)) Log().Host(LogLevel::kError, "alerts: " + error);
}

static std::string LocalText(int64_t ms, int& weekday, int& minute) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local = {};
  localtime_r(&seconds, &local);
  weekday = (local.tm_wday + 6) % 7;
  minute = local.tm_hour * 60 + local.tm_min;
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A state that an earlier run alerted and never cleared is open still: a
// restart in the middle of a silence neither alerts it again nor loses its
// clear.
bool AlertDelivery::ReopenStates() {
  for (const Rule* rule : watch_->Rules()) {
    std::optional<int64_t> sinceMs;
    std::string error;
    if (!OpenSourceState(db_, site_, rule->name, SourceStateKind(rule->kind), sourceName_, sinceMs, error)) {
      if (error != lastError_) Log().Host(LogLevel::kError, "alerts: " + error);
      lastError_ = error;
      return false;
    }
    if (!sinceMs) continue;
    watch_->Reopen(rule->name, *sinceMs);
    int weekday = 0, minute = 0;
    Log().Host(LogLevel::kInfo, "alerts: " + rule->name + " about " + sourceName_ + " is still open since " +
                                    LocalText(*sinceMs, weekday, minute) + "; its clear follows when it ends");
  }
  return true;
}

void AlertDelivery::WatchTick() {
  if (!watch_) return;
  if (!reopened_) {
    if (!ReopenStates()) return;
    reopened_ = true;
  }
  SourceView view;
  view.nowMs = WallNowMs();
  LocalText(view.nowMs, view.weekday, view.minute);
  view.lastStoredMs = lastStoredMs_ ? lastStoredMs_() : 0;
  if (link_ != nullptr) {
    view.hasLink = true;
    view.linkUp = link_->up.load();
    view.linkChangedMs = link_->changedAtMs.load();
    view.login = link_->login.load();
  }
  for (WatchEvent& event : watch_->Tick(view)) {
    int weekday = 0, minute = 0;
    event.state.source = sourceName_;
    event.state.since = LocalText(event.sinceMs, weekday, minute);
    NewAlert alert{NewAlertUid(), site_, event.rule->name, event.state.kind + (event.state.cleared ? "_cleared" : ""),
                   std::nullopt, LocalText(view.nowMs, weekday, minute), {}, event.rule->notify};
    alert.text = SourceAlertText({alert.uid, site_, event.rule->name}, event.state);
    std::string error;
    const bool begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!begun || !WriteAlert(db_, alert, error) ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (error.empty()) error = std::string("cannot write an alert: ") + sqlite3_errmsg(db_);
      if (begun) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      Log().Host(LogLevel::kError, "alerts: " + error);
      continue;
    }
    Log().Host(LogLevel::kWarning, alert.text.subject);
  }
}

}  // namespace smdr::host::alerts
