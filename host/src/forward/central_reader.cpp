/*
 * Runs SQL on PostgreSQL through libpq and hands the rows out one at a time. A read goes from
 * BeginRead, which opens a snapshot, to Run, which sends the statement, to Next on the returned
 * rows, and closes with EndRead. The rows work on the reader's own connection and leave their
 * error in it, so they must not outlive the reader. They must also be read to the end or destroyed
 * before the next Run, since libpq takes no new query while results are pending.
 */
#include "forward/central_reader.h"

#include <utility>
#include <vector>

#include "forward/central_schema.h"

namespace smdr::host {

// The type oids of the columns read differently from their text.
static constexpr Oid kBoolOid = 16;
static constexpr Oid kByteaOid = 17;
// Rows read and dropped after a reader stopped, before the query is cancelled.
static constexpr int kRowsReadBeforeCancel = 1000;

// The schema is checked first, so when both are wrong only the schema is reported.
std::string CentralSourceProblem(const CentralSource& source) {
  if (!IsSchemaName(source.schema)) {
    return "--pg-schema \"" + source.schema +
           "\" is not a plain name (a letter or _, then letters, digits and _; not pg_...)";
  }
  const std::string refusal = CheckConninfo(source.conninfo, "--pg-password-file");
  if (!refusal.empty()) return "--pg: " + refusal;
  return "";
}

// Only a bare ? advances the counter: "a = ? AND b = ?2 AND c = ?" becomes $1, $2 and again $2. A
// ? inside a quoted literal is replaced too, so the SQL must hold none there.
std::string NumberedParameters(const std::string& sql) {
  std::string text;
  int next = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] != '?') {
      text += sql[i];
      continue;
    }
    size_t digits = i + 1;
    while (digits < sql.size() && sql[digits] >= '0' && sql[digits] <= '9') ++digits;
    if (digits == i + 1) {
      text += "$" + std::to_string(++next);
      continue;
    }
    text += "$" + sql.substr(i + 1, digits - i - 1);
    // The loop's ++i then lands just after the number: for "?12," at 0, digits is 3, i becomes 2
    // and the comma is read next.
    i = digits - 1;
  }
  return text;
}

// A bytea in PostgreSQL's text form, hex or escape (whichever bytea_output
// the server is set to): libpq knows both.
static void ByteaBytes(const char* text, std::string& bytes) {
  size_t length = 0;
  unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
  if (raw == nullptr) {
    bytes.clear();
    return;
  }
  // Assigned with its length, because a bytea may contain zero bytes.
  bytes.assign(reinterpret_cast<const char*>(raw), length);
  PQfreemem(raw);
}

class CentralRows final : public StoreRows {
 public:
  // A query that was not started counts as finished and failed at once: Next returns false, and
  // the destructor leaves the connection, which may be null, alone.
  CentralRows(CentralReader& reader, bool started) : reader_(reader), finished_(!started), failed_(!started) {}

  ~CentralRows() override {
    if (finished_) return;
    // Stopped early. Most often only the end of the rows is left (a page
    // read its LIMIT, a lookup its one row): that is read. Otherwise (a
    // --limit, a closed pipe) the server is told to stop sending, which
    // costs a connection of its own, and what it sent meanwhile is dropped.
    PGconn* connection = reader_.connection_.get();
    for (int left = kRowsReadBeforeCancel; left > 0; --left) {
      PGresult* rest = PQgetResult(connection);
      // Null means the query is over and the connection free again. After a page has read all 50
      // rows of its LIMIT 50, the first turn gets the closing empty result and the second gets
      // this null.
      if (rest == nullptr) return;
      PQclear(rest);
    }
    // A cancel is only a request, so the results are still read to the null below, whether or not
    // it was delivered.
    if (PGcancel* cancel = PQgetCancel(connection)) {
      char ignored[256];
      PQcancel(cancel, ignored, sizeof ignored);
      PQfreeCancel(cancel);
    }
    while (PGresult* rest = PQgetResult(connection)) PQclear(rest);
  }

  bool Next() override {
    if (finished_) return false;
    PGconn* connection = reader_.connection_.get();
    // This frees the previous row, and with it the views Text gave out for it.
    row_.reset(PQgetResult(connection));
    const ExecStatusType status = PQresultStatus(row_.get());
    if (row_ != nullptr && status == PGRES_SINGLE_TUPLE) {
      Decode();
      return true;
    }
    // A statement without rows (a write, or BEGIN) ends with COMMAND_OK.
    if (row_ == nullptr || (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)) {
      // An error can come after rows were already handed out, so a caller has to ask failed() once
      // Next returns false.
      failed_ = true;
      reader_.error_ = row_ != nullptr ? PgResultError(row_.get()) : PgError(connection);
      if (reader_.error_.empty()) reader_.error_ = PgError(connection);
    }
    row_.reset();
    while (PGresult* rest = PQgetResult(connection)) PQclear(rest);
    finished_ = true;
    return false;
  }

  bool failed() const override { return failed_; }

  // NULL and an empty string both give an empty view; IsNull tells them apart. The view holds
  // until the next call of Next.
  std::string_view Text(int column) const override {
    if (row_ == nullptr || PQgetisnull(row_.get(), 0, column)) return {};
    if (PQftype(row_.get(), column) == kByteaOid) return bytes_[static_cast<size_t>(column)];
    return {PQgetvalue(row_.get(), 0, column), static_cast<size_t>(PQgetlength(row_.get(), 0, column))};
  }

  // NULL reads as 0. Booleans arrive as "t" or "f", which strtoll would turn into 0 either way.
  int64_t Int(int column) const override {
    if (row_ == nullptr || PQgetisnull(row_.get(), 0, column)) return 0;
    const char* text = PQgetvalue(row_.get(), 0, column);
    if (PQftype(row_.get(), column) == kBoolOid) return text[0] == 't' ? 1 : 0;
    return std::strtoll(text, nullptr, 10);
  }

  bool IsNull(int column) const override { return row_ == nullptr || PQgetisnull(row_.get(), 0, column); }

 private:
  void Decode() {
    const int columns = PQnfields(row_.get());
    bytes_.resize(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) {
      // A NULL column keeps the bytes of an earlier row here, which Text never shows because it
      // tests for NULL first.
      if (PQftype(row_.get(), column) != kByteaOid || PQgetisnull(row_.get(), 0, column)) continue;
      ByteaBytes(PQgetvalue(row_.get(), 0, column), bytes_[static_cast<size_t>(column)]);
    }
  }

  CentralReader& reader_;
  PgResult row_;
  std::vector<std::string> bytes_;
  bool finished_;
  bool failed_;
};

// The schema is quoted from source_, not from the moved-from parameter; this relies on source_
// being declared before quoted_.
CentralReader::CentralReader(CentralSource source) : source_(std::move(source)), quoted_(QuotedName(source_.schema)) {}

std::string CentralReader::Table(std::string_view name) const { return quoted_ + "." + std::string(name); }

bool CentralReader::Exec(const char* sql, std::string& error) {
  PgResult result(PQexec(connection_.get(), sql));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  error = PgResultError(result.get());
  if (error.empty()) error = PgError(connection_.get());
  return false;
}

// Each failure drops the connection, so a later Run meets null instead of a store that was not
// checked.
bool CentralReader::Connect(std::string& error) {
  connection_ = OpenCentral(source_.conninfo, source_.passwordFile, error);
  if (connection_ == nullptr) return false;
  if (PQsetClientEncoding(connection_.get(), "UTF8") != 0) {
    error = "cannot set the client encoding to UTF8: " + PgError(connection_.get());
    connection_.reset();
    return false;
  }
  const std::string versions = quoted_ + ".schema_version";
  const char* values[] = {versions.c_str()};
  // to_regclass gives NULL for a table that is not there, where selecting from it would raise an
  // error.
  PgResult found(PQexecParams(connection_.get(), "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, values, nullptr,
                              nullptr, 0));
  if (PQresultStatus(found.get()) != PGRES_TUPLES_OK) {
    error = "cannot read the central store: " + PgResultError(found.get());
    connection_.reset();
    return false;
  }
  if (std::string(PQgetvalue(found.get(), 0, 0)) != "t") {
    error = "the central store has no schema " + quoted_ + " with calls (has anything been forwarded to it?)";
    connection_.reset();
    return false;
  }
  PgResult version(PQexec(connection_.get(), ("SELECT max(version) FROM " + versions).c_str()));
  // max over an empty table is NULL, which counts as version 0 and is refused as older.
  const int stored = PQresultStatus(version.get()) == PGRES_TUPLES_OK && !PQgetisnull(version.get(), 0, 0)
                         ? std::atoi(PQgetvalue(version.get(), 0, 0))
                         : 0;
  if (stored == kCentralSchemaVersion) return true;
  error = "the central schema " + quoted_ + " is of version " + std::to_string(stored) +
          (stored > kCentralSchemaVersion ? ", newer than this smdr-host (" + std::to_string(kCentralSchemaVersion) +
                                                "): use a newer smdr-host"
                                          : "; the next forward of this smdr-host upgrades it");
  connection_.reset();
  return false;
}

// Never returns null: a failure to send comes back as rows that have already failed, with the
// reason in error().
std::unique_ptr<StoreRows> CentralReader::Run(const std::string& sql, const std::vector<SqlValue>& values) {
  if (connection_ == nullptr) {
    error_ = "not connected to the central store";
    return std::make_unique<CentralRows>(*this, false);
  }
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const SqlValue& value : values) {
    texts.push_back(std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                               : std::to_string(std::get<int64_t>(value)));
  }
  std::vector<const char*> pointers;
  // Taken only once texts is full, since a growing vector would move its strings and leave these
  // pointers dangling.
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  const std::string numbered = NumberedParameters(sql);
  if (PQsendQueryParams(connection_.get(), numbered.c_str(), static_cast<int>(pointers.size()), nullptr,
                        pointers.data(), nullptr, nullptr, 0) != 1) {
    error_ = PgError(connection_.get());
    return std::make_unique<CentralRows>(*this, false);
  }
  // Has to come right after the send and before the first PQgetResult, or libpq collects the whole
  // result in memory.
  PQsetSingleRowMode(connection_.get());
  return std::make_unique<CentralRows>(*this, true);
}

bool CentralReader::BeginRead(std::string& error) {
  if (Begin(error)) return true;
  error_ = error;
  return false;
}

bool CentralReader::Begin(std::string& error) {
  // PQstatus only knows what the last exchange showed, so a connection the server has since closed
  // can still pass here.
  if (connection_ == nullptr || PQstatus(connection_.get()) != CONNECTION_OK) {
    if (!Connect(error)) return false;
  }
  if (Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error)) return true;
  // A server that restarted shows here first: one new connection, once.
  if (PQstatus(connection_.get()) == CONNECTION_OK) {
    error = "cannot read the central store: " + error;
    return false;
  }
  if (!Connect(error)) return false;
  if (Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", error)) return true;
  error = "cannot read the central store: " + error;
  return false;
}

bool CentralReader::EnsureConnected(std::string& error) {
  if (connection_ != nullptr && PQstatus(connection_.get()) == CONNECTION_OK) return true;
  return Connect(error);
}

void CentralReader::EndRead() {
  // On a broken connection there is nothing to roll back: the server ends the transaction with the
  // session.
  if (connection_ == nullptr || PQstatus(connection_.get()) != CONNECTION_OK) return;
  std::string ignored;
  Exec("ROLLBACK", ignored);
}

}  // namespace smdr::host
