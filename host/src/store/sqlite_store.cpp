#include "store/sqlite_store.h"

#include <utility>

#include "store/path_problem.h"
#include "store/schema.h"

namespace smdr::host {

static const char kInsert[] =
    "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
    " call_kind, reserved1, reserved2, source, received_at, site, import_id, destination, class, cost_cents,"
    " tariff_id, direction, trunk, caller_number, account_code, pbx_cost_cents)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)";

// How many calls of this identity the store holds, counted up to ?8: that is
// all the rule needs, and it keeps the index walk short.
static const char kCountSame[] =
    "SELECT count(*) FROM (SELECT 1 FROM calls WHERE site = ?1 AND call_start = ?2 AND extension = ?3"
    " AND dialed_number = ?4 AND duration_s = ?5 AND pulses = ?6 AND call_kind = ?7 LIMIT ?8)";

// Each end of calls_by_start walked until a call of the site (at once where
// the database holds one site); the last call's id in the same snapshot.
static const char kEarlierRange[] =
    "SELECT (SELECT call_start FROM calls WHERE site = ?1 ORDER BY call_start LIMIT 1),"
    " (SELECT call_start FROM calls WHERE site = ?1 ORDER BY call_start DESC LIMIT 1),"
    " (SELECT max(id) FROM calls)";

// The same for the calls after ?2: those other writers have committed since
// this store last looked. By the id, which grows with every insert (calls
// are never deleted), never by the site's index, so that it reads only them.
static const char kLaterRange[] =
    "SELECT min(call_start), max(call_start), (SELECT max(id) FROM calls) FROM calls NOT INDEXED"
    " WHERE id > ?2 AND site = ?1";

static const char kCountRejected[] =
    "SELECT count(*) FROM (SELECT 1 FROM rejected WHERE site = ?1 AND line = ?2 LIMIT ?3)";

SqliteStore::~SqliteStore() { Close(); }

void SqliteStore::Close() {
  countRejected_.reset();
  insertRejected_.reset();
  insert_.reset();
  countSame_.reset();
  earlierRange_.reset();
  laterRange_.reset();
  if (db_ != nullptr && observer_ != nullptr) observer_->Closing(db_);
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  inTransaction_ = false;
  rangeKnown_ = false;
}

bool SqliteStore::Reopen() {
  Close();
  error_.clear();
  return Open();
}

bool SqliteStore::ReplaySpool(CallSpool& spool, uint64_t& stored, uint64_t& duplicates) {
  stored = duplicates = 0;
  if (!Commit() || !Begin()) return false;
  // Each spooled call carries its occurrence in the input it came from, and
  // is new while the store holds fewer of its identity: the input goes on
  // in the spool as it would have in the database. (A spool of an older
  // smdr-host has no occurrences; its calls are counted as an input of its
  // own.) The spool's calls may be in the database already (a crash after
  // the commit): every one is looked up.
  DuplicateWindow older;
  replaying_ = true;
  const bool read = spool.ReadAll([&](const CallRow& row, int64_t importId, uint32_t occurrence) {
    if (occurrence == 0) occurrence = older.NextOccurrence(row).number;
    const int64_t held = Held(row, occurrence);
    if (held < 0) return false;
    if (held >= occurrence) {
      ++duplicates;
      return true;
    }
    if (!Insert(row, importId)) return false;
    ++stored;
    return true;
  });
  replaying_ = false;
  // What the replay stored counts as earlier rows for the live input.
  if (read && !ReadEarlierRows()) return false;
  if (!read) {
    if (error_.empty()) error_ = spool.error();
    if (inTransaction_) Exec("ROLLBACK");
    inTransaction_ = false;
    rangeKnown_ = false;
    return false;
  }
  if (!Commit()) return false;
  committed_ += stored;
  written_ += stored;
  if (spool.Remove()) return true;
  error_ = spool.error();
  return false;
}

bool SqliteStore::Fail(const char* what) {
  error_ = std::string(what) + " in " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool SqliteStore::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool SqliteStore::Prepare(const char* sql, std::unique_ptr<Statement>& statement) {
  statement = std::make_unique<Statement>(db_, sql, Statement::Use::kKept);
  return statement->ok();
}

bool SqliteStore::Open() {
  if (const std::string problem = DatabasePathProblem(path_); !problem.empty()) {
    error_ = "cannot open the database " + path_ + ": " + problem;
    return false;
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    return Fail("cannot open the database");
  }
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  if (!ChooseNewPageSize(db_)) return Fail("cannot set the page size");
  if (!Exec("PRAGMA journal_mode=WAL")) return Fail("cannot switch to WAL mode");
  // Live calls must survive a power cut once StoreCall has returned.
  if (!Exec(live_ ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")) {
    return Fail("cannot set the sync mode");
  }
  // An import touches every page of the indexes it adds to; SQLite's 2 MiB
  // default rereads them from the file. 16 MiB, measured: more gained little
  // on a log of a million calls. It is the same for a small log and a
  // large one, so peak memory stays flat.
  if (!live_ && !Exec("PRAGMA cache_size = -16384")) return Fail("cannot size the page cache");
  if (std::string error; !UpgradeSchema(db_, site_, error)) {
    error_ = error + " (" + path_ + ")";
    return false;
  }
  if (!Prepare(kInsert, insert_)) return Fail("cannot prepare the insert");
  if (!Prepare(kCountSame, countSame_)) return Fail("cannot prepare the identity check");
  if (!Prepare(kCountRejected, countRejected_) || !Prepare(kInsertRejected, insertRejected_)) {
    return Fail("cannot prepare the rejected lines' statements");
  }
  if (!Prepare(kEarlierRange, earlierRange_) || !Prepare(kLaterRange, laterRange_)) {
    return Fail("cannot prepare the range of stored calls");
  }
  return true;
}

// Widens the range by the site's calls in `statement`'s answer and moves
// the watermark to the last call's id.
bool SqliteStore::ReadRange(Statement& statement) {
  statement.BindBorrowed(site_);
  if (&statement == laterRange_.get()) statement.Bind(watermark_);
  const bool row = statement.Next() == Statement::Step::kRow;
  if (row && !statement.IsNull(0)) {
    const std::string_view first = statement.Text(0);
    const std::string_view last = statement.Text(1);
    if (earliest_.empty() || first < earliest_) earliest_ = first;
    if (latest_.empty() || last > latest_) latest_ = last;
  }
  if (row) watermark_ = statement.Int(2);
  statement.Reset();
  if (!row) return Fail("cannot read the range of the stored calls");
  return true;
}

bool SqliteStore::ReadEarlierRows() {
  earliest_.clear();
  latest_.clear();
  watermark_ = 0;
  rangeKnown_ = false;
  if (!ReadRange(*earlierRange_)) return false;
  rangeKnown_ = true;
  return true;
}

int64_t SqliteStore::Held(const CallRow& row, uint32_t occurrence) {
  Statement& count = *countSame_;
  count.BindBorrowed(site_).BindBorrowed(row.callStart).BindBorrowed(row.extension).BindBorrowed(row.dialedNumber);
  count.Bind(row.durationSeconds).Bind(row.pulses).Bind(row.callKind).Bind(int64_t{occurrence});
  const int64_t held = count.Next() == Statement::Step::kRow ? count.Int(0) : -1;
  count.Reset();
  if (held < 0) Fail("cannot look up a call");
  return held;
}

bool SqliteStore::IsNew(const CallRow& row, bool& isNew) {
  // The decision is taken in the write transaction, from what is
  // committed now: no other writer can add a call until it commits.
  if (!Begin()) return false;
  const Occurrence seen = window_.NextOccurrence(row);
  if (!IsNew(row, seen, isNew)) {
    window_.Uncount();
    return false;
  }
  if (isNew) window_.NoteStored();
  return true;
}

bool SqliteStore::IsNew(const CallRow& row, Occurrence seen, bool& isNew) {
  if (!Begin()) return false;
  // A call that starts outside the calls of others (those stored before
  // this input began, and those other writers committed since, read again
  // at each transaction's start) can only match calls of this input itself,
  // and while the window traced them all, the k-th is new: the k - 1 before
  // it were stored. This keeps the index walk for the calls where one can
  // matter.
  const std::string_view start = row.callStart;
  lastOccurrence_ = seen.number;
  if (seen.traced && (earliest_.empty() || start < earliest_ || start > latest_)) {
    isNew = true;
    return true;
  }
  const int64_t held = Held(row, seen.number);
  if (held < 0) return false;
  isNew = held < seen.number;
  return true;
}

// The earlier run took it or found it there: as if stored, so that an
// identity seen again after it left the window is looked up.
void SqliteStore::CountEarlier(const CallRow& row) {
  window_.NextOccurrence(row);
  window_.NoteStored();
}

void SqliteStore::CountEarlier(std::string_view rejectedLine) { window_.NextOccurrence(rejectedLine); }

uint32_t SqliteStore::CountSpooled(const CallRow& row) {
  const uint32_t occurrence = window_.NextOccurrence(row).number;
  window_.NoteStored();
  return occurrence;
}

bool SqliteStore::Begin() {
  if (inTransaction_) return true;
  if (!Exec("BEGIN IMMEDIATE")) return Fail("cannot start a transaction");
  inTransaction_ = true;
  // Other writers may have committed calls since this store last held the
  // lock. After a transaction of ours was rolled back the ids it used may
  // have been taken again: the whole range is read anew.
  const bool read = rangeKnown_ ? ReadRange(*laterRange_) : ReadEarlierRows();
  if (read) return true;
  Exec("ROLLBACK");
  inTransaction_ = false;
  return false;
}

// After a statement failed: whether SQLite rolled the transaction back.
void SqliteStore::NoteRollback() {
  inTransaction_ = sqlite3_get_autocommit(db_) == 0;
  if (inTransaction_) return;
  rangeKnown_ = false;
  // The calls since the last commit are gone. A live store committed each
  // one, and its counts hold the calls of the spool as well.
  written_ = committed_;
  if (!live_ && counts_ != nullptr) counts_->callsStored = callsAtCommit_;
}

bool SqliteStore::SettleSkipped() { return live_ ? Commit() : true; }

bool SqliteStore::Write(const CallRow& row) {
  if (!Begin() || !Insert(row, importId_)) return false;
  ++written_;
  if (live_) return Commit();
  if (!commitWhenAsked_) return CommitIfDue();
  return true;
}

bool SqliteStore::CommitIfDue() {
  if (written_ - committed_ >= static_cast<uint64_t>(batchSize_)) return Commit();
  return true;
}

bool SqliteStore::Insert(const CallRow& row, int64_t importId) {
  // With an observer the call and what it writes go in or stay out together.
  if (observer_ != nullptr && !Exec("SAVEPOINT stored_call")) return Fail("cannot start storing a call");
  Statement& insert = *insert_;
  insert.BindBorrowed(row.callDate).BindBorrowed(row.callStart).Bind(row.durationSeconds);
  insert.BindBorrowed(row.extension).Bind(row.pulses).BindBorrowed(row.dialedNumber);
  insert.Bind(row.callKind).Bind(row.reserved1).Bind(row.reserved2);
  insert.BindBorrowed(row.source).BindBorrowed(row.receivedAt).BindBorrowed(site_);
  if (importId > 0) {
    insert.Bind(importId);
  } else {
    insert.BindNull();
  }
  if (row.costCents) {
    insert.BindBorrowed(row.destination).BindBorrowed(row.callClass).Bind(*row.costCents).Bind(row.tariffId);
  } else {
    insert.BindNull().BindNull().BindNull().BindNull();
  }
  insert.BindBorrowed(row.direction);
  for (const std::string_view text : {row.trunk, row.callerNumber, row.accountCode}) {
    if (text.empty()) {
      insert.BindNull();
    } else {
      insert.BindBorrowed(text);
    }
  }
  if (row.pbxCostCents) {
    insert.Bind(*row.pbxCostCents);
  } else {
    insert.BindNull();
  }
  const bool done = insert.Run();
  insert.Reset();
  if (!done) {
    // A full disk or an I/O error can roll the whole batch back.
    NoteRollback();
    Fail("cannot store a call");
    if (observer_ != nullptr && inTransaction_) {
      Exec("ROLLBACK TO stored_call");
      Exec("RELEASE stored_call");
    }
    return false;
  }
  // Read before the observer writes rows of its own.
  const int64_t callId = sqlite3_last_insert_rowid(db_);
  if (observer_ != nullptr && !Observe(row, callId)) return false;
  // Calls after this one, until this store commits, are its own.
  watermark_ = callId;
  return true;
}

bool SqliteStore::Observe(const CallRow& row, int64_t callId) {
  std::string error;
  if (observer_->CallStored(db_, callId, row, replaying_, error) &&
      Exec("RELEASE stored_call")) {
    return true;
  }
  if (error.empty()) error = sqlite3_errmsg(db_);
  Exec("ROLLBACK TO stored_call");
  Exec("RELEASE stored_call");
  NoteRollback();
  error_ = "cannot write the alerts of a call in " + path_ + ": " + error;
  return false;
}

bool SqliteStore::WriteRejected(const RejectedLine& rejected) {
  if (!Begin()) return false;
  // The multiset rule again: a re-imported file adds no rejected line twice.
  const uint32_t occurrence = window_.NextOccurrence(rejected.line).number;
  Statement& count = *countRejected_;
  count.BindBorrowed(site_).BindBlobBorrowed(rejected.line).Bind(int64_t{occurrence});
  const int64_t held = count.Next() == Statement::Step::kRow ? count.Int(0) : -1;
  count.Reset();
  if (held < 0) return Fail("cannot look up a rejected line");
  if (held >= occurrence) return true;
  if (!InsertRejected(db_, *insertRejected_, site_, rejected, error_)) {
    NoteRollback();
    error_ += " (" + path_ + ")";
    return false;
  }
  if (live_) return Commit();
  return true;
}

bool SqliteStore::Commit() {
  if (!inTransaction_) return true;
  if (counts_ != nullptr && !UpdateImportCounts(db_, importId_, *counts_, position_, error_)) {
    NoteRollback();
    error_ += " (" + path_ + ")";
    return false;
  }
  if (!Exec("COMMIT")) {
    // SQLite rolls back a commit it cannot finish; only then is the
    // transaction gone.
    NoteRollback();
    return Fail("cannot commit the calls");
  }
  inTransaction_ = false;
  committed_ = written_;
  if (counts_ != nullptr) callsAtCommit_ = counts_->callsStored;
  if (observer_ != nullptr) observer_->Committed();
  return true;
}

bool SqliteStore::BeginInput(const ImportStart& start, ImportCounts* counts) {
  if (!Commit()) return false;
  window_.Clear();
  position_.reset();
  if (!ReadEarlierRows()) return false;
  // The row and the imports still running at that moment, in one
  // transaction: what finished before it is what this input came after.
  if (!Begin()) return false;
  if (!BeginImport(db_, start, importId_, error_) || !UnfinishedImports(db_, importId_, unfinishedAtStart_, error_)) {
    NoteRollback();
    if (inTransaction_) Exec("ROLLBACK");
    inTransaction_ = false;
    error_ += " (" + path_ + ")";
    return false;
  }
  if (!Commit()) return false;
  counts_ = counts;
  callsAtCommit_ = counts != nullptr ? counts->callsStored : 0;
  return true;
}

bool SqliteStore::FinishInput(const ImportEnd& end) {
  if (importId_ == 0) return true;
  // The counts and the position go in with a last commit of their own.
  const bool committed = (counts_ == nullptr || Begin()) && Commit();
  ImportEnd finish = end;
  if (!committed) {
    finish.status = ImportStatus::kFailed;
    if (finish.error.empty()) finish.error = error_;
  }
  std::string error;
  const bool recorded = counts_ == nullptr || FinishImport(db_, importId_, *counts_, finish, error);
  counts_ = nullptr;
  if (!committed) return false;
  if (!recorded) error_ = error + " (" + path_ + ")";
  return recorded;
}

}  // namespace smdr::host
