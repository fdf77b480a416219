// One session with the central store: connected, the schema brought up to
// date, and batches written in one transaction each.
#pragma once

#include <string>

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

  // Writes `batch` in one transaction: a row already there (the same site
  // and local id) takes the new costs or import figures and stays once.
  // True only once PostgreSQL has committed. On false the connection is
  // closed: the next attempt reconnects.
  bool Send(const ForwardBatch& batch, std::string& error);

 private:
  // New calls and rejected lines are copied straight into their tables;
  // `conflict` is set when one was there already (a batch sent again after
  // a crash, a re-rated call), and the transaction was rolled back.
  bool SendNew(const ForwardBatch& batch, bool& conflict, std::string& error);
  // Every row through the staging tables, merged by its key.
  bool SendMerged(const ForwardBatch& batch, std::string& error);
  bool Copy(const std::string& table, const char* columns, const CopyRows& rows, bool& conflict,
            std::string& error);
  bool Exec(const char* sql, std::string& error);
  bool Commit(const std::string& sql, std::string& error);

  PgConnection connection_;
  std::string calls_;     // the quoted table names
  std::string rejected_;
  std::string mergeAll_;  // the statements that move every staged row in, and COMMIT
  std::string mergeImports_;
};

}  // namespace smdr::host
