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
  // Connects and prepares the schema (see PrepareCentral), or with
  // `prepare` false only checks it (CheckCentral). False with `error` set.
  bool Connect(const std::string& conninfo, const std::string& passwordFile, const std::string& schema,
               std::string& error, bool prepare = true);
  bool Connected() const { return connection_ != nullptr; }
  void Close() { connection_.reset(); }
  PGconn* connection() const { return connection_.get(); }
  const std::string& schema() const { return schema_; }  // quoted

  // Takes the lock of the database whose first store id is `storeId` for
  // this connection's life, so that one forwarder at a time sends its rows
  // and reconciles them. `taken` false: another connection holds it. False
  // with `error` set when the server did not answer (the connection is
  // closed).
  bool LockStore(const std::string& storeId, bool& taken, std::string& error);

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
  // Whether the central store lost calls this connection committed under
  // `storeId` (the highest of them is gone: restored from an older dump
  // meanwhile). On false the connection is closed.
  bool LostCommitted(const std::string& storeId, bool& lost, std::string& error);
  // Forgets what was committed (a reconcile has just compared it all).
  void ForgetCommitted() { committedTo_ = 0; }
  // Sends the site's directory and tariffs unless they are what this
  // connection sent last. On false the connection is closed.
  bool SendSiteTables(const SiteTables& tables, std::string& error);

 private:
  // New calls and rejected lines are copied straight into their tables;
  // `conflict_` is set when one was there already (a batch sent again after
  // a crash, a re-rated call).
  bool StartNew(const ForwardBatch& batch, std::string& error);
  bool FinishBatch(const ForwardBatch& batch, std::string& error);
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
  int64_t committedTo_ = 0;  // the highest call committed under the database's store id
  bool conflict_ = false;
  bool refused_ = false;
  bool callsPending_ = false;  // the calls' COPY awaits its result
  bool singleCopy_ = false;    // the batch is that COPY alone, no BEGIN
};

}  // namespace smdr::host
