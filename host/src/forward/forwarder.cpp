#include "forward/forwarder.h"

#include <algorithm>
#include <chrono>

#include "forward/central_connection.h"
#include "forward/central_store.h"
#include "forward/forward_pass.h"
#include "forward/local_spool.h"
#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"
#include "session/stop_signal.h"
#include "session/secret_file.h"

namespace smdr::host {

static constexpr int kFirstBackoffSeconds = 1;
static constexpr int kLongestBackoffSeconds = 60;
static constexpr int kPollSeconds = 1;
// An idle site lets go of its connection after this long.
static constexpr int kIdleSeconds = 60;
// The collecting run holds the write lock only for a moment between calls.
static constexpr int kBusyTimeoutMs = 10000;

void Forwarder::Start(const std::string& dbPath, const std::string& conninfo, const std::string& passwordFile,
                      const std::string& schema, const std::string& site, RestoreHook onRestore) {
  std::lock_guard<std::mutex> control(control_);
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread(&Forwarder::Run, this,
                        ForwardTarget{dbPath, conninfo, passwordFile, schema, site, std::move(onRestore)});
}

void Forwarder::Stop() {
  std::lock_guard<std::mutex> control(control_);
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool Forwarder::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool Forwarder::Sleep(int seconds) {
  health::WaitingByDesign idle;
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping_; });
}

// An import's log is flushed only now and then; what the forwarder says
// about an outage is worth seeing at once.
static void Say(LogLevel level, const std::string& text) {
  Log().Host(level, text);
  Log().Flush();
}

// What the forwarder has to say about an outage, once each.
namespace {
struct Outage {
  bool on = false;
  size_t caughtUp = 0;
  std::string localError;
};
}  // namespace

// What a reconcile found, as the log says it: nothing when all agreed.
static void LogReconcile(const ReconcileOutcome& outcome, const std::string& dbPath) {
  if (outcome.restore) Say(LogLevel::kWarning, outcome.restore->Text(dbPath));
  Say(outcome.Agrees() ? LogLevel::kDetail : LogLevel::kWarning, "forwarding: " + outcome.Summary());
}

static void LogLeftBehind(LocalSpool& spool) {
  LocalBacklog backlog;
  std::string error;
  if (!spool.IsOpen() || !spool.ReadBacklog(backlog, error) || backlog.unforwardedCalls == 0) return;
  Say(LogLevel::kWarning, "forwarding stopped with " + std::to_string(backlog.unforwardedCalls) +
                              " calls not yet forwarded; the next run or `smdr-host forward` sends them");
}

void Forwarder::Run(ForwardTarget target) {
  health::ThreadBeat beat(health::Beat::kForwarding);
  if (!target.passwordFile.empty()) {
    if (std::string warning = SecretFileWarning(target.passwordFile); !warning.empty()) {
      Say(LogLevel::kWarning, warning);
    }
  }
  LocalSpool spool;
  CentralStore central;
  BatchPair batches;
  Outage outage;
  int backoff = kFirstBackoffSeconds;
  int idlePasses = 0;
  bool busyTold = false;
  bool refused = false;  // the last pass was refused
  bool compareNow = false;  // the central store lost calls: connect and compare at once
  auto centralDown = [&](const std::string& error) {
    if (!outage.on) {
      Say(LogLevel::kError, "forwarding to PostgreSQL failed: " + error +
                                "; collection goes on, the calls wait in the local database and are "
                                "forwarded when PostgreSQL answers (retrying with backoff up to " +
                                std::to_string(kLongestBackoffSeconds) + " s)");
    }
    if (!outage.on) outage.caughtUp = 0;
    outage.on = true;
  };
  auto wait = [&](int seconds) { return !Stopping() && Sleep(seconds); };
  // PostgreSQL did not answer: the calls wait, and the next try waits for
  // the backoff. False when the forwarder stops now.
  auto retryLater = [&](const std::string& error, bool stopping) {
    centralDown(error);
    if (stopping) {
      LogLeftBehind(spool);
      return false;
    }
    // Woken by Stop, the next turn tries once more at once.
    wait(backoff);
    backoff = std::min(backoff * 2, kLongestBackoffSeconds);
    return true;
  };

  // A second stop signal ends the run at once: what is left waits locally.
  auto hurried = [this] { return Stopping() && HurrySignal() != 0; };
  for (;;) {
    health::Progress();
    const bool stopping = Stopping();
    if (hurried()) {
      LogLeftBehind(spool);
      return;
    }
    std::string error;
    if (!spool.IsOpen() && !spool.Open(target.dbPath, kBusyTimeoutMs, false, error)) {
      // The run may not have created the database yet.
      if (stopping) return;
      wait(kPollSeconds);
      continue;
    }
    // A connection is held only while there is something to send, so that
    // a server's connections go to the sites that are busy.
    if (!central.Connected() && !compareNow && !spool.HasWork()) {
      if (stopping) return;
      wait(kPollSeconds);
      continue;
    }
    health::HangHereIfTested(health::Beat::kForwarding);
    if (!central.Connected()) {
      if (!central.Connect(target.conninfo, target.passwordFile, target.schema, error)) {
        if (!retryLater(error, stopping)) return;
        continue;
      }
      bool mine = false;
      if (!central.LockStore(spool.identity().FirstStoreId(), mine, error)) {
        if (!retryLater(error, stopping)) return;
        continue;
      }
      if (!mine) {
        // Another run forwards this database now (smdr-host forward): its
        // rows go, and this one takes over when it is done.
        if (!busyTold) Say(LogLevel::kInfo, "forwarding waits: another smdr-host forwards " + target.dbPath + " now");
        busyTold = true;
        central.Close();
        if (stopping) return;
        wait(kPollSeconds);
        continue;
      }
      busyTold = false;
      if (outage.on) Say(LogLevel::kInfo, "forwarding to PostgreSQL resumed");
      Say(LogLevel::kDetail, "forwarding to PostgreSQL, schema " + target.schema);
      ReconcileOutcome reconciled;
      if (!ReconcileStore(spool, central, target.site, ReconcileMode::kMend, target.onRestore, reconciled, error)) {
        central.Close();
        if (!retryLater("cannot compare the database with the central store: " + error, stopping)) return;
        continue;
      }
      LogReconcile(reconciled, target.dbPath);
      central.ForgetCommitted();
      compareNow = false;
    }
    // The central store restored from an older dump under a connection
    // that stayed: the calls it lost are compared and sent again now.
    bool lost = false;
    if (!central.LostCommitted(spool.identity().storeId, lost, error)) {
      if (!retryLater(error, stopping)) return;
      continue;
    }
    if (lost) {
      Say(LogLevel::kWarning, "forwarding: the central store lost calls it had committed (restored from an older "
                              "copy?); comparing the database with it again");
      central.Close();
      compareNow = true;  // whether or not anything new waits
      continue;
    }
    PassCounts counts;
    const PassOutcome outcome = ForwardPass(spool, central, target.site, batches, counts, error, hurried);
    switch (outcome) {
      case PassOutcome::kNothingToForward:
      case PassOutcome::kForwarded:
        // The spool had nothing more when the pass ended.
        refused = false;
        outage.localError.clear();
        backoff = kFirstBackoffSeconds;
        if (outage.on) {
          Say(LogLevel::kInfo, "forwarding caught up: " + std::to_string(outage.caughtUp + counts.calls) +
                                   " calls forwarded since PostgreSQL answered again");
          outage = Outage();
        }
        if (stopping) return;
        idlePasses = counts.callsRead > 0 || counts.rejected > 0 ? 0 : idlePasses + 1;
        if (idlePasses * kPollSeconds >= kIdleSeconds) central.Close();
        wait(kPollSeconds);
        continue;
      case PassOutcome::kCentralFailed:
        outage.caughtUp += counts.calls;
        if (!retryLater(error, stopping)) return;
        continue;
      case PassOutcome::kRefused:
        // The database may have been restored since this connection
        // compared it: the next connection compares it again, and a new
        // epoch sends on. Refused again, a row differs under a key this
        // database still holds: forwarding stops.
        if (!refused) {
          refused = true;
          Say(LogLevel::kDetail, "forwarding: " + error + "; comparing the database with the central store again");
          central.Close();
          continue;
        }
        Say(LogLevel::kError, "forwarding stopped: " + error +
                                  "; collection goes on and keeps every call in the local database");
        LogLeftBehind(spool);
        return;
      case PassOutcome::kLocalFailed:
        if (error != outage.localError) Say(LogLevel::kWarning, "forwarding: " + error);
        outage.localError = error;
        spool.Close();
        if (stopping) return;
        wait(kPollSeconds);
        continue;
    }
  }
}

}  // namespace smdr::host
