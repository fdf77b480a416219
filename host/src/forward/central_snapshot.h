// Reading the central store: the rows a report, a call list or a page
// needs, copied from PostgreSQL into a fresh in-memory SQLite database of
// the host's own schema, so that the same queries read every site at once.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace smdr::host {

// Where the central store is: --pg, --pg-password-file, --pg-schema.
struct CentralSource {
  std::string conninfo;  // empty: read a local database instead
  std::string passwordFile;
  std::string schema = "smdr";
};

// Which central rows to copy. Empty bounds are open.
struct SnapshotScope {
  std::string site;         // empty: every site
  bool calls = true;
  std::string sinceStart;   // "YYYY-MM-DD HH:MM:SS", PBX wall time
  std::string untilStart;
  bool latestCallOnly = false;  // only the call received last (a health check)
  bool rejected = true;
  std::string sinceReceived;  // "YYYY-MM-DDTHH:MM:SSZ", UTC
  std::string untilReceived;
};

class CentralSnapshot {
 public:
  CentralSnapshot() = default;
  ~CentralSnapshot();
  CentralSnapshot(const CentralSnapshot&) = delete;
  CentralSnapshot& operator=(const CentralSnapshot&) = delete;

  // Copies the rows of `scope` from `schema` on `connection`, all from one
  // state of the central store. False with `error` set.
  bool Take(PGconn* connection, const std::string& schema, const SnapshotScope& scope, std::string& error);
  sqlite3* handle() const { return db_; }
  int64_t calls() const { return calls_; }

 private:
  sqlite3* db_ = nullptr;
  int64_t calls_ = 0;
};

// The refusal of a --pg connection string or schema name, or empty.
std::string CentralSourceProblem(const CentralSource& source);

}  // namespace smdr::host
