// The forwarder of a collecting run: a thread of its own, with its own
// connections to the local database and to PostgreSQL, that sends what the
// run stores. Collection never waits for it: when PostgreSQL is down the
// calls wait in the local database, and the forwarder retries with backoff.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace smdr::host {

struct ForwardTarget {
  std::string dbPath;
  std::string conninfo;
  std::string passwordFile;  // empty: libpq's password file
  std::string schema;
  std::string site;  // for rows stored without one
};

class Forwarder {
 public:
  Forwarder() = default;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  ~Forwarder() { Stop(); }

  // Starts forwarding in the background; returns at once. A second Start
  // before Stop is ignored.
  void Start(const std::string& dbPath, const std::string& conninfo, const std::string& passwordFile,
             const std::string& schema, const std::string& site);
  // Forwards what is left if PostgreSQL answers (without waiting out a
  // backoff), then ends the thread. Safe to call more than once.
  void Stop();

 private:
  void Run(ForwardTarget target);
  // Sleeps up to `seconds`; false when Stop woke it.
  bool Sleep(int seconds);
  bool Stopping();

  std::mutex control_;  // Start and Stop
  std::mutex mutex_;    // stopping_
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace smdr::host
