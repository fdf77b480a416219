/*
 * Tells systemd how the run is doing, from one thread that does all the sending. Ready and Stop
 * set a flag under the mutex and write to the eventfd; Run turns the flags into messages, then
 * sleeps in Wait until the next status or ping is due. The fields that record what has been sent
 * belong to that thread alone and need no lock.
 */
#include "health/service_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdlib>

#include "health/heartbeat.h"
#include "session/log_sink.h"
#include "session/stop_signal.h"

namespace smdr::host::health {

// The STATUS line is brought up to date this often.
inline constexpr int64_t kStatusEveryMs = 5000;

void ServiceNotifier::Start(std::function<std::string()> status) {
  if (thread_.joinable() || getenv("NOTIFY_SOCKET") == nullptr) return;
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return;
  status_ = std::move(status);
  uint64_t usec = 0;
  // WATCHDOG_USEC and WATCHDOG_PID are for this process only: not passed on.
  if (sd_watchdog_enabled(1, &usec) > 0 && usec > 0) {
    // For a watchdog interval of 30 s, usec is 30000000: a ping every 15000 ms and a bound of
    // 60000 ms. The floor of 1 keeps a tiny interval from becoming 0, which means no watchdog.
    pingEveryMs_ = std::max<int64_t>(1, static_cast<int64_t>(usec / 2000));
    boundMs_ = static_cast<int64_t>(usec / 500);
    Log().Host(LogLevel::kDetail, "watchdog: WATCHDOG=1 every " + std::to_string(pingEveryMs_) +
                                      " ms while no thread is inside one step for more than " +
                                      std::to_string(boundMs_) + " ms");
  }
  // The thread starts last because it reads status_, pingEveryMs_ and boundMs_ without the lock.
  thread_ = std::thread([this] { Run(); });
}

ServiceNotifier::~ServiceNotifier() {
  Stop();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void ServiceNotifier::WakeUp() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

void ServiceNotifier::Ready() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A call before Start, or outside a service, is not remembered.
    if (!thread_.joinable() || ready_) return;
    ready_ = true;
  }
  WakeUp();
}

void ServiceNotifier::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stop_ = true;
  }
  WakeUp();
  // Joined with the mutex released: Run takes it on each pass, so joining under it would deadlock.
  thread_.join();
}

void ServiceNotifier::Send(const std::string& state) { sd_notify(0, state.c_str()); }

void ServiceNotifier::Wait(int64_t ms) {
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {StopWakeFd(), POLLIN, 0}};
  // The stop pipe stays readable once a stop is asked for.
  const bool signalWakes = !stoppingSent_ && StopWakeFd() >= 0;
  // A timeout or an interrupted poll just returns; Run works out again what is due.
  if (poll(fds, signalWakes ? 2 : 1, static_cast<int>(ms)) <= 0 || (fds[0].revents & POLLIN) == 0) return;
  uint64_t count = 0;
  // The read sets the eventfd's counter back to 0, so several wake-ups merge into one pass and the
  // next poll can sleep.
  [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
}

void ServiceNotifier::Watch() {
  const int64_t now = MonotonicNowMs();
  for (int i = 0; i < kBeats; ++i) {
    const Beat beat = static_cast<Beat>(i);
    const std::optional<int64_t> stuck = HeartbeatOf(beat).StuckFor(now, boundMs_);
    if (!stuck) continue;
    if (!pingsStopped_) {
      Log().Host(LogLevel::kError, std::string("watchdog: the ") + BeatName(beat) +
                                       " thread has been inside one step for " + std::to_string(*stuck / 1000) +
                                       " s; no more WATCHDOG=1, so that systemd restarts the collector");
      Log().Flush();
    }
    pingsStopped_ = true;
    return;
  }
  if (pingsStopped_) Log().Host(LogLevel::kWarning, "watchdog: every thread makes progress again");
  pingsStopped_ = false;
  Send("WATCHDOG=1");
}

void ServiceNotifier::Run() {
  int64_t statusAtMs = 0;
  int64_t pingAtMs = 0;
  for (;;) {
    bool sendReady = false;
    bool stopping = false;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Only the flags are read under the lock; making the status text and sending happen outside
      // it, so Ready and Stop are not held up.
      sendReady = ready_ && !readySent_;
      // A stop signal begins the stop at once; the end of the run ends it.
      stopping = !stoppingSent_ && (stop_ || CurrentStopReason() == StopReason::kSignal);
      stop = stop_;
    }
    readySent_ = readySent_ || sendReady;
    const int64_t now = MonotonicNowMs();
    if (sendReady || stopping || now >= statusAtMs) {
      std::string status = "STATUS=" + status_();
      if (status != lastStatus_ || sendReady) Send((sendReady ? "READY=1\n" : "") + status);
      lastStatus_ = std::move(status);
      statusAtMs = now + kStatusEveryMs;
    }
    if (stopping) {
      Send("STOPPING=1");
      stoppingSent_ = true;
    }
    if (pingEveryMs_ > 0 && now >= pingAtMs) {
      Watch();
      pingAtMs = now + pingEveryMs_;
    }
    if (stop) return;
    // The floor of 1 matters when a due time has already passed: poll takes a negative timeout as
    // no limit.
    Wait(std::max<int64_t>(1, std::min(statusAtMs, pingEveryMs_ > 0 ? pingAtMs : statusAtMs) - MonotonicNowMs()));
  }
}

}  // namespace smdr::host::health
