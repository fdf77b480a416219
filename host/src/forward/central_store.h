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
  bool Copy(const char* table, const char* columns, const CopyRows& rows, std::string& error);

  PgConnection connection_;
  std::string merge_;  // the statements that move the staged rows in, and COMMIT
};

}  // namespace smdr::host
