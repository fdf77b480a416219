// What a local database shows of a collector's health, read where the data
// lives: its size, the calls waiting in the spool, the last call, today's
// calls, the forward backlog and the alerts not yet delivered. The
// collector's /metrics, its STATUS line and `smdr-host status` read these
// same figures.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace smdr::host::health {

// Each figure is empty when it could not be read.
struct StoreFigures {
  std::optional<int64_t> databaseBytes;      // the database file
  std::optional<int64_t> walBytes;           // its write-ahead log (0: none)
  std::optional<int64_t> spoolCalls;         // calls in the spool file (0: none)
  std::optional<int64_t> lastCallReceivedS;  // when the newest call was stored, seconds since 1970
  std::optional<int64_t> callsToday;         // calls whose date is today (local time)
  std::optional<int64_t> unforwardedCalls;   // not yet confirmed by the central store
  std::optional<int64_t> oldestUnforwardedReceivedS;  // when the oldest of them was stored
  std::optional<int64_t> pendingDeliveries;  // alert deliveries still to be made
};

// Reads the figures of one database over a read-only connection of its
// own for each read. Safe to use from several threads.
class StoreFigureReader {
 public:
  explicit StoreFigureReader(std::string dbPath) : dbPath_(std::move(dbPath)) {}
  StoreFigureReader(const StoreFigureReader&) = delete;
  StoreFigureReader& operator=(const StoreFigureReader&) = delete;

  StoreFigures Read();

 private:
  void ReadFromDatabase(StoreFigures& figures);

  std::string dbPath_;
};

// Seconds since 1970, now.
int64_t WallNowS();

}  // namespace smdr::host::health
