#include "store/import_ledger.h"

#include <algorithm>

#include "dates/date_fields.h"

namespace smdr::host {

const char* RejectReasonName(RejectReason reason) {
  switch (reason) {
    case RejectReason::kDate:
      return "date";
    case RejectReason::kTime:
      return "time";
    case RejectReason::kDuration:
      return "duration";
    case RejectReason::kNoPulses:
      return "no-pulses";
  }
  return "?";
}

void ImportCounts::Add(const ImportCounts& other) {
  linesRead += other.linesRead;
  callsStored += other.callsStored;
  duplicatesSkipped += other.duplicatesSkipped;
  for (int i = 0; i < kRejectReasons; ++i) rejected[i] += other.rejected[i];
}

static const char* StatusName(ImportStatus status) {
  switch (status) {
    case ImportStatus::kComplete:
      return "complete";
    case ImportStatus::kInterrupted:
      return "interrupted";
    case ImportStatus::kFailed:
      return "failed";
  }
  return "?";
}

namespace {

// One prepared statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) statement_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement_); }
  bool ok() const { return statement_ != nullptr; }
  void Text(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Blob(int index, std::string_view bytes) {
    sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void Int(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void Optional(int index, std::optional<uint64_t> value) {
    if (value) Int(index, static_cast<int64_t>(*value));
  }
  void OptionalText(int index, std::string_view text) {
    if (!text.empty()) Text(index, text);
  }
  int Step() { return sqlite3_step(statement_); }
  sqlite3_stmt* get() const { return statement_; }
  bool Done(std::string& error, const char* what) {
    if (ok() && Step() == SQLITE_DONE) return true;
    error = std::string(what) + ": " + sqlite3_errmsg(db_);
    return false;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

bool BeginImport(sqlite3* db, const ImportStart& start, int64_t& id, std::string& error) {
  Statement insert(db,
                   "INSERT INTO imports (site, source, file_size, file_identity, layout, started_at, status)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'interrupted')");
  insert.Text(1, start.site);
  insert.Text(2, start.source);
  insert.Optional(3, start.fileSize);
  insert.OptionalText(4, start.fileIdentity);
  insert.OptionalText(5, start.layout);
  insert.Text(6, UtcNowText());
  if (!insert.Done(error, "cannot record the import")) return false;
  id = sqlite3_last_insert_rowid(db);
  return true;
}

static void BindCounts(Statement& statement, const ImportCounts& counts) {
  statement.Int(2, static_cast<int64_t>(counts.linesRead));
  statement.Int(3, static_cast<int64_t>(counts.callsStored));
  statement.Int(4, static_cast<int64_t>(counts.duplicatesSkipped));
  statement.Int(5, static_cast<int64_t>(counts.Rejected()));
}

bool UpdateImportCounts(sqlite3* db, int64_t id, const ImportCounts& counts,
                        const std::optional<LedgerPosition>& position, std::string& error) {
  Statement update(db,
                   "UPDATE imports SET lines_read = ?2, calls_stored = ?3, duplicates_skipped = ?4,"
                   " calls_rejected = ?5, end_offset = coalesce(?6, end_offset),"
                   " file_identity = coalesce(?7, file_identity), forwarded = 0 WHERE id = ?1");
  update.Int(1, id);
  BindCounts(update, counts);
  if (position) {
    update.Int(6, static_cast<int64_t>(position->offset));
    update.Text(7, position->fileIdentity);
  }
  return update.Done(error, "cannot update the import ledger");
}

bool FinishImport(sqlite3* db, int64_t id, const ImportCounts& counts, const ImportEnd& end, std::string& error) {
  Statement update(db,
                   "UPDATE imports SET lines_read = ?2, calls_stored = ?3, duplicates_skipped = ?4,"
                   " calls_rejected = ?5, finished_at = ?7, status = ?8,"
                   " error = ?9, file_sha256 = ?10, forwarded = 0 WHERE id = ?1");
  update.Int(1, id);
  BindCounts(update, counts);
  update.Text(7, UtcNowText());
  update.Text(8, StatusName(end.status));
  update.OptionalText(9, end.error);
  update.OptionalText(10, end.fileSha256);
  return update.Done(error, "cannot finish the import ledger row");
}

std::optional<std::string> EarlierCompleteImport(sqlite3* db, std::string_view sha256, int64_t id,
                                                 const std::vector<int64_t>& unfinished) {
  Statement query(db,
                  "SELECT id, finished_at FROM imports WHERE file_sha256 = ?1 AND status = 'complete' AND id < ?2"
                  " ORDER BY id");
  query.Text(1, sha256);
  query.Int(2, id);
  if (!query.ok()) return std::nullopt;
  while (query.Step() == SQLITE_ROW) {
    // One that finished while this one ran had not imported the file yet
    // when this one began.
    if (std::binary_search(unfinished.begin(), unfinished.end(), sqlite3_column_int64(query.get(), 0))) continue;
    const unsigned char* text = sqlite3_column_text(query.get(), 1);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
  }
  return std::nullopt;
}

bool UnfinishedImports(sqlite3* db, int64_t id, std::vector<int64_t>& ids, std::string& error) {
  ids.clear();
  Statement query(db, "SELECT id FROM imports WHERE finished_at IS NULL AND id < ?1 ORDER BY id");
  query.Int(1, id);
  int rc = query.ok() ? SQLITE_ROW : SQLITE_ERROR;
  while (query.ok() && (rc = query.Step()) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(query.get(), 0));
  if (rc == SQLITE_DONE) return true;
  error = std::string("cannot read the import ledger: ") + sqlite3_errmsg(db);
  return false;
}

std::optional<LedgerPosition> LastFollowPosition(sqlite3* db, std::string_view site, std::string_view source) {
  Statement query(db,
                  "SELECT file_identity, end_offset FROM imports WHERE site = ?1 AND source = ?2"
                  " AND file_identity IS NOT NULL AND end_offset IS NOT NULL ORDER BY id DESC LIMIT 1");
  query.Text(1, site);
  query.Text(2, source);
  if (!query.ok() || query.Step() != SQLITE_ROW) return std::nullopt;
  LedgerPosition position;
  position.fileIdentity = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0));
  position.offset = static_cast<uint64_t>(sqlite3_column_int64(query.get(), 1));
  return position;
}

bool InsertRejected(sqlite3* db, std::string_view site, const RejectedLine& rejected, std::string& error) {
  Statement insert(db,
                   "INSERT INTO rejected (site, source, received_at, reason, log_text, line, import_id)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  insert.Text(1, site);
  insert.Text(2, rejected.source);
  insert.Text(3, rejected.receivedAt);
  insert.Text(4, RejectReasonName(rejected.reason));
  insert.Text(5, rejected.logText);
  insert.Blob(6, rejected.line);
  if (rejected.importId > 0) insert.Int(7, rejected.importId);
  return insert.Done(error, "cannot store a rejected line");
}

}  // namespace smdr::host
