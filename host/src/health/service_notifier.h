// What a collecting run tells systemd (sd_notify(3)): READY=1 once its
// source is open and its database takes writes, a STATUS= line a person
// reads in `systemctl status`, WATCHDOG=1 at half the interval systemd asks
// for while every thread is making progress or waiting by design, and
// STOPPING=1 when the run begins to stop. Outside a service (no
// NOTIFY_SOCKET) it sends nothing and runs no thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace smdr::host::health {

class ServiceNotifier {
 public:
  ServiceNotifier() = default;
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // `status` makes the STATUS= text; it runs on the notifier's thread.
  void Start(std::function<std::string()> status);
  // The source is open and the database writable; the first call counts.
  void Ready();
  // STOPPING=1 (unless a stop signal has had it sent already), then the
  // thread ends.
  void Stop();

  // A thread in one step longer than this is taken as hung: twice the
  // watchdog's interval, 0 without a watchdog.
  int64_t boundMs() const { return boundMs_; }

 private:
  void Run();
  void Send(const std::string& state);
  void WakeUp();
  // Waits up to `ms` for Ready, Stop or (until STOPPING=1 is out) a stop signal.
  void Wait(int64_t ms);
  // WATCHDOG=1 when every thread is well; otherwise the log names the one
  // that is not, once.
  void Watch();

  std::function<std::string()> status_;
  int64_t pingEveryMs_ = 0;  // 0: no watchdog
  int64_t boundMs_ = 0;
  std::thread thread_;
  int wakeFd_ = -1;  // an eventfd: Ready and Stop wake the thread
  std::mutex mutex_;
  bool ready_ = false;
  bool readySent_ = false;
  bool stop_ = false;
  bool stoppingSent_ = false;
  bool pingsStopped_ = false;
  std::string lastStatus_;
};

}  // namespace smdr::host::health
