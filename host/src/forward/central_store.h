// One session with the central store: connected, the schema brought up to
// date, and batches written in one transaction each.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "forward/central_connection.h"
#include "forward/local_spool.h"

namespace smdr::host {

class CentralStore {
 public:
  // Connects and prepares the schema (see PrepareCentral). False with
  // `error` set.
  bool Connect(const std::string& conninfo, const std::string& passwordFile, const std::string& schema,
               std::string& error);
  bool Connected() const { return connection_ != nullptr; }
  void Close() { connection_.reset(); }

  // Writes `batch` in one transaction, in two halves so that the caller
  // can read the next batch while PostgreSQL takes this one: Start sends
  // it, Finish commits it. A row already there (the same store and local id)
  // takes the new costs or import figures and stays once. Finish is true
  // only once PostgreSQL has committed. On false the connection is closed:
  // the next attempt reconnects.
  bool Start(const ForwardBatch& batch, std::string& error);
  bool Finish(const ForwardBatch& batch, std::string& error);
  // Drops a started batch (PostgreSQL rolls it back).
  void Abandon() { connection_.reset(); }
  // The last Finish failed because a row of the batch met another row
  // under its key (the same store and local id, another call): trying
  // again changes nothing.
  bool refused() const { return refused_; }
  // Sends the site's directory and tariffs unless they are what this
  // connection sent last. On false the connection is closed.
  bool SendSiteTables(const SiteTables& tables, std::string& error);

 private:
  // New calls and rejected lines are copied straight into their tables;
  // `conflict_` is set when one was there already (a batch sent again after
  // a crash, a re-rated call).
  bool StartNew(const ForwardBatch& batch, std::string& error);
  // Every row through the staging tables, merged by its key.
  bool SendMerged(const ForwardBatch& batch, std::string& error);
  bool Copy(const std::string& table, const char* columns, const CopyRows& rows, std::string& error);
  bool StartCopy(const std::string& table, const char* columns, const CopyRows& rows, std::string& error);
  bool EndCopy(const std::string& table, std::string& error);
  bool NoConflict(std::string& error);
  bool Exec(const char* sql, std::string& error);
  bool Commit(const std::string& sql, std::string& error);
  bool Failed(std::string& error);
  bool AddMonths(const ForwardBatch& batch, std::string& error);

  PgConnection connection_;
  std::string schema_;  // quoted
  std::optional<SiteTables> sentTables_;
  std::set<std::string> months_;  // whose partitions are there
  std::string addMonth_;
  std::string calls_;     // the quoted table names
  std::string rejected_;
  std::string mergeAll_;  // the statements that move every staged row in, and COMMIT
  std::string mergeImports_;
  // Per table: the query that finds a row of the batch meeting another
  // row under its key, and what such a row is called.
  std::vector<std::pair<std::string, const char*>> conflictChecks_;
  bool conflict_ = false;
  bool refused_ = false;
  bool callsPending_ = false;  // the calls' COPY awaits its result
  bool singleCopy_ = false;    // the batch is that COPY alone, no BEGIN
};

}  // namespace smdr::host
