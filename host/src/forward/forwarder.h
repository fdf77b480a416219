// The forwarder of a collecting run: a thread of its own, with its own
// connections to the local database and to PostgreSQL, that sends what the
// run stores. Collection never waits for it: when PostgreSQL is down the
// calls wait in the local database, and the forwarder retries with backoff.
// Each connection begins by comparing the database with the central store,
// so that what the central store lost (restored from an older dump, a
// standby promoted) is sent again and a database restored from an earlier
// copy begins a new epoch; a refusal is followed by the same comparison.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "forward/reconcile_store.h"

namespace smdr::host {

struct ForwardTarget {
  std::string dbPath;
  std::string conninfo;
  std::string passwordFile;  // empty: libpq's password file
  std::string schema;
  std::string site;  // for rows stored without one
  RestoreHook onRestore;
};

class Forwarder {
 public:
  Forwarder() = default;
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;
  ~Forwarder() { Stop(); }

  // Starts forwarding in the background; returns at once. A second Start
  // before Stop is ignored. Each connection first reconciles the database
  // with the central store (reconcile_store.h); `onRestore` is told of a
  // restore found so.
  void Start(const std::string& dbPath, const std::string& conninfo, const std::string& passwordFile,
             const std::string& schema, const std::string& site, RestoreHook onRestore = {});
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
