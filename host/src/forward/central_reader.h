// Reading the central store where it is: the queries of the reports, the
// call list and the pages run in PostgreSQL, their rows streamed one at a
// time (single-row mode), so that memory stays flat whatever it holds.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "forward/central_connection.h"
#include "query/store_reader.h"

namespace smdr::host {

// Where the central store is: --pg, --pg-password-file, --pg-schema.
struct CentralSource {
  std::string conninfo;  // empty: read a local database instead
  std::string passwordFile;
  std::string schema = "smdr";
};

// `?` for the next bound value and `?N` for the Nth, as PostgreSQL's $N.
std::string NumberedParameters(const std::string& sql);

// The refusal of a --pg connection string or schema name, or empty.
std::string CentralSourceProblem(const CentralSource& source);

class CentralReader final : public StoreReader {
 public:
  explicit CentralReader(CentralSource source);

  // Connects and checks the schema: there, and of this smdr-host's version.
  // False with `error` set.
  bool Connect(std::string& error);

  Engine engine() const override { return Engine::kPostgres; }
  std::string Table(std::string_view name) const override;
  std::unique_ptr<StoreRows> Run(const std::string& sql, const std::vector<SqlValue>& values) override;
  std::string error() const override { return error_; }
  // One repeatable-read snapshot; a connection that broke since the last
  // read (the server restarted) is opened again first.
  bool BeginRead(std::string& error) override;
  void EndRead() override;
  // For a connection that also writes (the accounts of serve --pg): opens
  // it again when it broke since its last use. False with `error` set.
  bool EnsureConnected(std::string& error);

 private:
  friend class CentralRows;
  bool Exec(const char* sql, std::string& error);
  bool Begin(std::string& error);

  CentralSource source_;
  std::string quoted_;
  PgConnection connection_;
  std::string error_;
};

}  // namespace smdr::host
