/*
 * Keeps one row per input in the imports table and stores the lines that were refused. BeginImport
 * inserts the row and hands out its id, UpdateImportCounts overwrites its totals and position as
 * the run goes on, and FinishImport gives it an end time and a final status. Later runs read the
 * rows back to resume a followed file, to recognise a file already imported, or to report input
 * left unread. UnfinishedImports supplies the sorted list that EarlierCompleteImport searches.
 */
#include "store/import_ledger.h"

#include <algorithm>

#include "dates/date_fields.h"
#include "store/id_floor.h"
#include "store/statement.h"

namespace smdr::host {

// InsertRejected writes these names into the reason column, so changing one makes new rows differ
// from those already stored.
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
    case RejectReason::kNotACall:
      return "not-a-call";
  }
  return "?";
}

// The ledger has one column for rejected lines, so BindCounts stores this sum and the split by
// reason is not in the imports row.
uint64_t ImportCounts::Rejected() const {
  uint64_t sum = 0;
  for (const uint64_t count : rejected) sum += count;
  return sum;
}

void ImportCounts::Add(const ImportCounts& other) {
  linesRead += other.linesRead;
  callsStored += other.callsStored;
  duplicatesSkipped += other.duplicatesSkipped;
  callsLost += other.callsLost;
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

// One step of a statement without rows; `what` begins the error.
static bool Done(sqlite3* db, Statement& statement, std::string& error, const char* what) {
  if (statement.ok() && statement.Run()) return true;
  error = std::string(what) + ": " + sqlite3_errmsg(db);
  return false;
}

bool BeginImport(sqlite3* db, const ImportStart& start, int64_t& id, std::string& error) {
  // The status starts as 'interrupted' and finished_at is not set, so a run that dies before
  // FinishImport already has the right record.
  Statement insert(db,
                   "INSERT INTO imports (site, source, file_size, file_identity, layout, started_at, status,"
                   " unread_identity, unread_from) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'interrupted', ?7, ?8)");
  insert.Bind(start.site).Bind(start.source);
  // NULL means the size is not known; an empty file is stored as 0.
  if (start.fileSize) {
    insert.Bind(static_cast<int64_t>(*start.fileSize));
  } else {
    insert.BindNull();
  }
  insert.BindTextOrNull(start.fileIdentity).BindTextOrNull(start.layout).Bind(UtcNowText());
  if (start.unread) {
    insert.Bind(start.unread->fileIdentity).Bind(static_cast<int64_t>(start.unread->offset));
  } else {
    insert.BindNull().BindNull();
  }
  if (!Done(db, insert, error, "cannot record the import")) return false;
  // This is the connection's latest insert, so it has to be read before anything else is inserted
  // through the same connection.
  id = sqlite3_last_insert_rowid(db);
  return true;
}

// Fills ?2 to ?5 in the order both UPDATE statements use; the caller must have bound the id as ?1
// first.
static void BindCounts(Statement& statement, const ImportCounts& counts) {
  statement.Bind(static_cast<int64_t>(counts.linesRead)).Bind(static_cast<int64_t>(counts.callsStored));
  statement.Bind(static_cast<int64_t>(counts.duplicatesSkipped)).Bind(static_cast<int64_t>(counts.Rejected()));
}

// The counts are running totals that replace the stored ones, not increments. Without a position,
// ?6 and ?7 stay unbound, which SQLite reads as NULL, and coalesce keeps the old values: a stored
// end_offset of 4096 stays 4096. The forwarded mark goes back to 0 because the row has changed.
bool UpdateImportCounts(sqlite3* db, int64_t id, const ImportCounts& counts,
                        const std::optional<LedgerPosition>& position, std::string& error) {
  Statement update(db,
                   "UPDATE imports SET lines_read = ?2, calls_stored = ?3, duplicates_skipped = ?4,"
                   " calls_rejected = ?5, end_offset = coalesce(?6, end_offset),"
                   " file_identity = coalesce(?7, file_identity), forwarded = 0 WHERE id = ?1");
  update.Bind(id);
  BindCounts(update, counts);
  if (position) update.Bind(static_cast<int64_t>(position->offset)).Bind(position->fileIdentity);
  return Done(db, update, error, "cannot update the import ledger");
}

// Leaves end_offset and file_identity alone, so the last position noted by UpdateImportCounts is
// still there for LastFollowPosition.
bool FinishImport(sqlite3* db, int64_t id, const ImportCounts& counts, const ImportEnd& end, std::string& error) {
  Statement update(db,
                   "UPDATE imports SET lines_read = ?2, calls_stored = ?3, duplicates_skipped = ?4,"
                   " calls_rejected = ?5, finished_at = ?6, status = ?7,"
                   " error = ?8, file_sha256 = ?9, forwarded = 0 WHERE id = ?1");
  update.Bind(id);
  BindCounts(update, counts);
  update.Bind(UtcNowText()).Bind(StatusName(end.status));
  update.BindTextOrNull(end.error).BindTextOrNull(end.fileSha256);
  return Done(db, update, error, "cannot finish the import ledger row");
}

// Gives the finish time of the lowest-numbered complete import with the same digest, skipping
// those in `unfinished`, which must be in ascending order for the binary search. With id 9,
// unfinished {5} and matching imports 5 and 7, the answer is the time of 7. A failed read gives
// nullopt too, just like no match.
std::optional<std::string> EarlierCompleteImport(sqlite3* db, std::string_view sha256, int64_t id,
                                                 const std::vector<int64_t>& unfinished) {
  Statement query(db,
                  "SELECT id, finished_at FROM imports WHERE file_sha256 = ?1 AND status = 'complete' AND id < ?2"
                  " ORDER BY id");
  query.Bind(sha256).Bind(id);
  if (!query.ok()) return std::nullopt;
  while (query.Next() == Statement::Step::kRow) {
    // One that finished while this one ran had not imported the file yet
    // when this one began.
    if (std::binary_search(unfinished.begin(), unfinished.end(), query.Int(0))) continue;
    return std::string(query.Text(1));
  }
  return std::nullopt;
}

// To serve EarlierCompleteImport this has to be read when import `id` begins, since a run that
// finishes later drops out of the result.
bool UnfinishedImports(sqlite3* db, int64_t id, std::vector<int64_t>& ids, std::string& error) {
  ids.clear();
  Statement query(db, "SELECT id FROM imports WHERE finished_at IS NULL AND id < ?1 ORDER BY id");
  query.Bind(id);
  Statement::Step step = query.ok() ? Statement::Step::kRow : Statement::Step::kFailed;
  while (query.ok() && (step = query.Next()) == Statement::Step::kRow) ids.push_back(query.Int(0));
  // Only kDone means that the whole list was read; after a failure part-way, `ids` may hold some
  // of the rows.
  if (step == Statement::Step::kDone) return true;
  error = std::string("cannot read the import ledger: ") + sqlite3_errmsg(db);
  return false;
}

// Takes the newest row that has both an identity and an offset, so a later import that noted no
// position does not hide an earlier one.
std::optional<LedgerPosition> LastFollowPosition(sqlite3* db, std::string_view site, std::string_view source) {
  Statement query(db,
                  "SELECT file_identity, end_offset FROM imports WHERE site = ?1 AND source = ?2"
                  " AND file_identity IS NOT NULL AND end_offset IS NOT NULL ORDER BY id DESC LIMIT 1");
  query.Bind(site).Bind(source);
  if (!query.ok() || query.Next() != Statement::Step::kRow) return std::nullopt;
  LedgerPosition position;
  position.fileIdentity = query.Text(0);
  position.offset = static_cast<uint64_t>(query.Int(1));
  return position;
}

bool ReadUnreadInputs(sqlite3* db, UnreadInputs& inputs, std::string& error) {
  // The inner count covers every row with unread input, while LIMIT 1 takes the details from the
  // newest: with such rows 3 and 8, the count is 2 and the source is that of row 8.
  Statement query(db,
                  "SELECT (SELECT count(*) FROM imports WHERE unread_identity IS NOT NULL),"
                  " source, started_at, unread_identity, unread_from FROM imports"
                  " WHERE unread_identity IS NOT NULL ORDER BY id DESC LIMIT 1");
  const Statement::Step step = query.ok() ? query.Next() : Statement::Step::kFailed;
  if (step == Statement::Step::kFailed) {
    error = std::string("cannot read the import ledger: ") + sqlite3_errmsg(db);
    return false;
  }
  // Cleared only after the read succeeded, so a failure leaves the caller's value as it was.
  inputs = UnreadInputs{};
  if (step == Statement::Step::kDone) return true;
  inputs.count = query.Int(0);
  inputs.source = query.Text(1);
  inputs.startedAt = query.Text(2);
  inputs.unread.fileIdentity = query.Text(3);
  inputs.unread.offset = static_cast<uint64_t>(query.Int(4));
  return true;
}

// With a noted floor of 120 and a highest id of 100, the new row gets 121; with a highest id of
// 130 the subquery gives NULL and SQLite picks 131.
const char kInsertRejected[] =
    "INSERT INTO rejected (id, site, source, received_at, reason, log_text, line, import_id)"
    " VALUES (" SMDR_NEXT_ID("rejected") ", ?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// `insert` is a prepared statement reused from line to line, with parameters in the order of
// kInsertRejected. The texts are bound without a copy, so they must stay valid until the step has
// run.
bool InsertRejected(sqlite3* db, Statement& insert, std::string_view site, const RejectedLine& rejected,
                    std::string& error) {
  insert.BindBorrowed(site).BindBorrowed(rejected.source).BindBorrowed(rejected.receivedAt);
  insert.BindBorrowed(RejectReasonName(rejected.reason)).BindBorrowed(rejected.logText);
  insert.BindBlobBorrowed(rejected.line);
  if (rejected.importId > 0) {
    insert.Bind(rejected.importId);
  } else {
    insert.BindNull();
  }
  const bool done = Done(db, insert, error, "cannot store a rejected line");
  // Reset after a failure as well, so the statement can take the next line; Done has copied the
  // error message by then.
  insert.Reset();
  return done;
}

}  // namespace smdr::host
