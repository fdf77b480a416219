/*
 * Runs the thread that sends alerts, on a database connection of its own. Each round writes out
 * alerts held in memory, turns changes of the watched source into new alerts, delivers what is
 * due, then sleeps until the next delivery, a wake or a second has passed. The mutex guards only
 * the stop and wake flags; the end time is atomic, because attempts under way read it. The
 * callbacks and the source must be set before Start, as the thread reads them without the lock.
 */
#include "alerts/delivery.h"

#include <time.h>

#include <algorithm>

#include "alerts/alert_text.h"
#include "alerts/channel.h"
#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"
#include "store/busy_wait.h"

namespace smdr::host::alerts {

inline constexpr int64_t kLongestWaitMs = 1000;

AlertDelivery::~AlertDelivery() {
  // The thread must be joined before its connection is taken apart. The kept statements go next,
  // since sqlite3_close refuses a connection that still has any.
  Stop(0);
  pass_.reset();
  oldestUnconfirmed_.reset();
  if (db_ != nullptr) sqlite3_close(db_);
}

void AlertDelivery::WatchSource(std::string sourceName, std::function<int64_t()> lastStoredMs,
                                const LinkWatch* link, const DiskWatch* disk) {
  sourceName_ = std::move(sourceName);
  lastStoredMs_ = std::move(lastStoredMs);
  link_ = link;
  disk_ = disk;
  watch_ = std::make_unique<SourceWatch>(config_, WallNowMs());
  // Remembered so that the query for unconfirmed calls runs only when a rule needs it.
  for (const Rule& rule : config_.rules) watchesForwarding_ = watchesForwarding_ || rule.kind == RuleKind::kForwardLag;
}

// When the oldest call the central store has not confirmed was stored; 0
// when none waits (or that cannot be read now: the next tick tries again).
int64_t AlertDelivery::OldestUnconfirmedMs() {
  if (!oldestUnconfirmed_) {
    oldestUnconfirmed_ = std::make_unique<Statement>(
        db_, "SELECT CAST(strftime('%s', received_at) AS INTEGER) FROM calls WHERE forwarded = 0 ORDER BY id LIMIT 1",
        Statement::Use::kKept);
  }
  if (!oldestUnconfirmed_->ok()) {
    // Dropped so that the next tick prepares it anew.
    oldestUnconfirmed_.reset();
    return 0;
  }
  const bool found = oldestUnconfirmed_->Next() == Statement::Step::kRow;
  const int64_t ms = found ? oldestUnconfirmed_->Int(0) * 1000 : 0;
  // Without the reset the kept statement would hold its read transaction open between ticks.
  oldestUnconfirmed_->Reset();
  return ms;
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
    // The flag keeps a wake that comes while a pass is running, when nobody waits on the
    // condition.
    woken_ = true;
  }
  wake_.notify_one();
}

void AlertDelivery::Stop(int64_t graceMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Stop does nothing, so the destructor's Stop(0) does not shorten an earlier grace.
    if (!thread_.joinable()) return;
    stop_ = true;
    // Attempts under way see the new end too: with a grace of 5000 they have five seconds left.
    endByMs_.store(WallNowMs() + graceMs);
  }
  wake_.notify_one();
  thread_.join();
}

bool AlertDelivery::Open() {
  if (db_ != nullptr) return true;
  // NOMUTEX leaves out SQLite's own locking: only the delivery thread uses the connection, and the
  // destructor after the join. Without the CREATE flag a missing database is an error, not a new
  // empty file.
  if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    const std::string error = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    // The open is tried again every round, so a repeated error is logged once.
    if (error != lastError_) Log().Host(LogLevel::kError, "alerts: cannot open " + dbPath_ + ": " + error);
    lastError_ = error;
    // A failed open may still hand back a handle that has to be closed.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  WaitWhileBusy(db_, busyTimeoutMs_);
  pass_ = std::make_unique<DeliveryPass>(config_, db_, &endByMs_);
  if (onAttempt_) pass_->OnAttempt(onAttempt_);
  return true;
}

int64_t AlertDelivery::Pause(const DeliveryPass::Tally& tally) const {
  // Marks to write again are tried once a second.
  if (pass_->unsettled() > 0) return kLongestWaitMs;
  const std::optional<int64_t> next = pass_->NextDueMs();
  if (!next) return kLongestWaitMs;
  // Due in 400 ms waits 400, due in five minutes waits 1000, overdue waits 0. The cap keeps the
  // source watched while no delivery is near.
  const int64_t waitMs = std::clamp<int64_t>(*next - WallNowMs(), 0, kLongestWaitMs);
  // Due, and no attempt was made of it: another run has it, or the
  // database refused to hand it over. A second later, then.
  if (waitMs == 0 && tally.attempted() == 0) return kLongestWaitMs;
  return waitMs;
}

void AlertDelivery::Run() {
  auto stopping = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  };
  for (;;) {
    int64_t waitMs = kLongestWaitMs;
    if (Open()) {
      // Those the outbox could not take before, first: in the order raised.
      if (!unwritten_.empty()) unwritten_.Flush(db_, config_, {&endByMs_});
      WatchTick();
      // Again, for alerts the tick has just failed to write.
      if (!unwritten_.empty()) unwritten_.Flush(db_, config_, {&endByMs_});
      DeliveryPass::Tally tally;
      // No end time here: `stopping` is what cuts a regular pass short.
      pass_->DeliverDue(INT64_MAX, stopping, tally);
      waitMs = Pause(tally);
    }
    health::Progress();
    std::unique_lock<std::mutex> lock(mutex_);
    // A stop or wake that came during the pass skips the sleep.
    if (waitMs > 0 && !stop_ && !woken_) {
      health::WaitingByDesign idle;
      wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stop_ || woken_; });
    }
    woken_ = false;
    if (stop_) break;
  }
  // A last pass, so that what the run raised at its end goes out now.
  const int64_t endBy = endByMs_.load();
  if (WallNowMs() < endBy) unwritten_.Flush(Open() ? db_ : nullptr, config_, {&endByMs_});
  DeliveryPass::Tally tally;
  // `stopping` would be true from the start here, so the last pass is bounded by the end time
  // alone.
  if (WallNowMs() < endBy && Open()) pass_->DeliverDue(endBy, nullptr, tally);
  if (pass_ && pass_->unsettled() > 0) {
    Log().Host(LogLevel::kError, "alerts: " + std::to_string(pass_->unsettled()) +
                                     " deliveries that their channel accepted could not be marked sent before the end; "
                                     "the next run sends them again, under the same alert id");
  }
}

static std::string LocalText(int64_t ms, int& weekday, int& minute) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local = {};
  localtime_r(&seconds, &local);
  // tm_wday counts from Sunday; here Monday is 0 and Sunday (0 + 6) % 7 = 6. The minute is that of
  // the day: 14:30 gives 870.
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
    // No tick before the open states are known, or a silence already alerted would be alerted
    // again.
    if (!ReopenStates()) return;
    reopened_ = true;
  }
  SourceView view;
  view.nowMs = WallNowMs();
  LocalText(view.nowMs, view.weekday, view.minute);
  view.lastStoredMs = lastStoredMs_ ? lastStoredMs_() : 0;
  if (watchesForwarding_) view.oldestUnconfirmedMs = OldestUnconfirmedMs();
  if (link_ != nullptr) {
    view.hasLink = true;
    view.linkUp = link_->up.load();
    view.linkChangedMs = link_->changedAtMs.load();
    view.login = link_->login.load();
  }
  DiskWatch::State disk;
  // Read once, so that the flag, its start and the path below belong to the same state.
  if (disk_ != nullptr) disk = disk_->Read();
  view.diskFull = disk.full;
  view.diskFullSinceMs = disk.sinceMs;
  for (WatchEvent& event : watch_->Tick(view)) {
    int weekday = 0, minute = 0;
    event.state.source = sourceName_;
    event.state.since = LocalText(event.sinceMs, weekday, minute);
    if (event.rule->kind == RuleKind::kDiskFull) event.state.path = disk.path;
    NewAlert alert;
    alert.uid = NewAlertUid();
    alert.site = site_;
    alert.rule = event.rule->name;
    alert.kind = event.state.kind + (event.state.cleared ? "_cleared" : "");
    // The event time is that of this tick; `since` above is when the state began.
    alert.eventTime = LocalText(view.nowMs, weekday, minute);
    alert.channels = event.rule->notify;
    alert.text = SourceAlertText({alert.uid, site_, event.rule->name}, event.state);
    std::string error;
    std::vector<std::string> lost;
    // IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway
    // through the alert.
    const bool begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!begun || !WriteAlert(db_, alert, lost, error) ||
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      // The error is empty when BEGIN or COMMIT failed. SQLite's message is taken before the
      // ROLLBACK, which would replace it.
      if (error.empty()) error = std::string("cannot write an alert: ") + sqlite3_errmsg(db_);
      // After some failures SQLite has rolled back by itself; autocommit is then on again and
      // there is nothing to undo.
      if (begun && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      // Not lost for that: sent from memory, and written once it can be.
      Log().Host(LogLevel::kError, "alerts: " + error + "; sending the alert straight from memory");
      Log().Host(LogLevel::kWarning,
                 "alert " + std::string(LoggedSubject(alert.text.subject)) + " (alert " + alert.uid + ")");
      // Moved last, as the log lines above still use it. It keeps its uid, the id already logged.
      unwritten_.Add(std::move(alert));
      continue;
    }
    for (const std::string& why : lost) Log().Host(LogLevel::kError, "alert " + std::string(LoggedSubject(alert.text.subject)) + ": " + why);
    Log().Host(LogLevel::kWarning,
               "alert " + std::string(LoggedSubject(alert.text.subject)) + " (alert " + alert.uid + ")");
  }
}

}  // namespace smdr::host::alerts
