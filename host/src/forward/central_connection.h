// Opening a connection to the central PostgreSQL store. The connection
// string (key=value or a postgresql:// URL) never carries the password: it
// comes from a file, or from libpq's own password file (PGPASSFILE).
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace smdr::host {

struct PgConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnectionCloser>;

struct PgResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;

// Empty when `conninfo` can be used; otherwise why not (it does not parse,
// or it holds a password). The reason never repeats the password; it names
// `passwordOption` as the place for one.
std::string CheckConninfo(const std::string& conninfo, const char* passwordOption = "--forward-password-file");

// The password in `file`, without one trailing line end. False with `error`
// set when it cannot be read or holds a NUL byte or a line end inside it;
// `warning` is set when others may read or change the file (SecretFileWarning).
bool ReadCentralPassword(const std::string& file, std::string& password, std::string& warning,
                         std::string& error);

// The keywords and values a connection is opened with, in libpq's order:
// defaults that notice a server gone silent without a reset (TCP
// keepalives, a TCP user timeout, a connect timeout), then `conninfo`
// expanded in place (a setting of its own overrides a default; two hosts
// with target_session_attrs=read-write find the primary), then the
// password, when there is one.
struct CentralParameters {
  std::vector<const char*> keywords;  // null-terminated, as PQconnectdbParams takes them
  std::vector<const char*> values;
};
// `conninfo` and `password` must outlive the result.
CentralParameters CentralConnectionParameters(const std::string& conninfo, const std::string* password);

// Connects; `passwordFile` may be empty (then libpq's PGPASSFILE or
// ~/.pgpass applies). Null with `error` set when the connection string is
// refused or the server cannot be reached or refuses.
PgConnection OpenCentral(const std::string& conninfo, const std::string& passwordFile, std::string& error);

// The server's message of a failed connection or statement, on one line.
std::string PgError(const PGconn* connection);
std::string PgResultError(const PGresult* result);

// `sql` with `values` bound as text ($1, $2, ...); the result, whatever its
// status.
PgResult PgExecParams(PGconn* connection, const std::string& sql, const std::vector<std::string>& values);

}  // namespace smdr::host
