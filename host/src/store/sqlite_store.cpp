#include "store/sqlite_store.h"

#include <utility>

#include "dates/clock.h"
#include "store/busy_wait.h"
#include "store/database_setup.h"
#include "store/full_disk.h"
#include "store/id_floor.h"
#include "store/path_problem.h"

namespace smdr::host {

static const char kInsert[] =
    "INSERT INTO calls (id, call_date, call_start, duration_s, extension, pulses, dialed_number,"
    " call_kind, reserved1, reserved2, source, received_at, site, import_id, destination, class, cost_cents,"
    " tariff_id, direction, trunk, caller_number, account_code, pbx_cost_cents)"
    " VALUES (" SMDR_NEXT_ID("calls") ", ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17,"
    " ?18, ?19, ?20, ?21, ?22)";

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
// this store last looked. By the id, which grows with every insert (no id
// is taken twice, also after a prune: store/id_floor.h), never by the
// site's index, so that it reads only them.
static const char kLaterRange[] =
    "SELECT min(call_start), max(call_start), (SELECT max(id) FROM calls) FROM calls NOT INDEXED"
    " WHERE id > ?2 AND site = ?1";

static const char kCountRejected[] =
    "SELECT count(*) FROM (SELECT 1 FROM rejected WHERE site = ?1 AND line = ?2 LIMIT ?3)";

// The longest an import holds the write lock: a live collector beside it
// waits no longer than this for its call's commit, another import no
// longer for its turn.
inline constexpr int64_t kLongestTransactionMs = 1000;
// How often CommitIfDue reads the clock, in lines handled.
inline constexpr uint64_t kClockEvery = 256;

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

bool SqliteStore::diskFull() const { return diskFull_ || DiskIsFull(path_); }

bool SqliteStore::Reopen() {
  Close();
  error_.clear();
  diskFull_ = false;
  return Open();
}

bool SqliteStore::ReplaySpool(CallSpool& spool, const HeldCalls* held, uint64_t& stored, uint64_t& duplicates) {
  stored = duplicates = 0;
  if (!Commit() || !WriteUnwrittenInputs() || !Begin()) return false;
  // Each spooled call carries its occurrence in the input it came from, and
  // is new while the store holds fewer of its identity: the input goes on
  // in the spool as it would have in the database. (A spool of an older
  // smdr-host has no occurrences; its calls are counted as an input of its
  // own.) The spool's calls may be in the database already (a crash after
  // the commit): every one is looked up.
  // The calls held in memory came after the spool's, and go in after them.
  DuplicateWindow older;
  replaying_ = true;
  const auto take = [&](const CallRow& row, int64_t importId, uint32_t occurrence) {
    if (occurrence == 0) occurrence = older.NextOccurrence(row).number;
    const int64_t count = Held(row, occurrence);
    if (count < 0) return false;
    if (count >= occurrence) {
      ++duplicates;
      return true;
    }
    if (!Insert(row, importId)) return false;
    ++stored;
    return true;
  };
  const bool spooled = spool.Exists();
  bool read = !spooled || spool.ReadAll(take);
  if (held != nullptr) {
    for (auto call = held->begin(); read && call != held->end(); ++call) {
      read = take(call->row, call->importId, call->occurrence);
    }
  }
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
  if (!spooled || spool.Remove()) return true;
  error_ = spool.error();
  return false;
}

bool SqliteStore::Fail(const char* what) {
  diskFull_ = db_ != nullptr && WriteFailedOnFullDisk(sqlite3_extended_errcode(db_), path_);
  const std::string why = diskFull_ ? FullDiskText(path_) : db_ ? sqlite3_errmsg(db_) : "out of memory";
  error_ = std::string(what) + " in " + path_ + ": " + why;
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
  WaitWhileBusy(db_, busyTimeoutMs_);
  if (!SetUpForWriting(db_, path_, site_, busyTimeoutMs_, error_)) return false;
  // Live calls must survive a power cut once StoreCall has returned.
  if (!Exec(live_ ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")) {
    return Fail("cannot set the sync mode");
  }
  // An import touches every page of the indexes it adds to; SQLite's 2 MiB
  // default rereads them from the file. 16 MiB, measured: more gained little
  // on a log of a million calls. It is the same for a small log and a
  // large one, so peak memory stays flat.
  if (!live_ && !Exec("PRAGMA cache_size = -16384")) return Fail("cannot size the page cache");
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
  if (!WriteUnwrittenInputs() || !Begin()) return false;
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
  handled_ = 0;
  begunMs_ = MonotonicMs();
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
  // The calls since the last commit are gone, and with them what the batch
  // counted. A live store committed each one, and its counts hold the calls
  // of the spool as well.
  written_ = committed_;
  if (live_ || counts_ == nullptr) return;
  const uint64_t linesRead = counts_->linesRead;
  *counts_ = countsAtCommit_;
  counts_->linesRead = linesRead;
}

bool SqliteStore::SettleSkipped() {
  ++handled_;
  if (live_) return Commit();
  if (!commitWhenAsked_) return CommitIfDue();
  return true;
}

bool SqliteStore::Write(const CallRow& row) {
  if (!WriteUnwrittenInputs() || !Begin() || !Insert(row, importId_)) return false;
  ++written_;
  ++handled_;
  if (live_) return Commit();
  if (!commitWhenAsked_) return CommitIfDue();
  return true;
}

bool SqliteStore::CommitIfDue() {
  if (!inTransaction_) return true;
  if (handled_ >= static_cast<uint64_t>(batchSize_)) return CommitAndLetOthersWrite();
  return CommitIfLong();
}

bool SqliteStore::CommitIfLong() {
  if (!inTransaction_ || handled_ % kClockEvery != 0) return true;
  if (MonotonicMs() - begunMs_ < kLongestTransactionMs) return true;
  return CommitAndLetOthersWrite();
}

// Between two transactions of an import that goes on: whoever waits for the
// lock takes it now, instead of after the whole import.
bool SqliteStore::CommitAndLetOthersWrite() {
  if (!Commit()) return false;
  LetOthersWrite();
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
  importId = LedgerId(importId);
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
  if (!WriteUnwrittenInputs() || !Begin()) return false;
  // The multiset rule again: a re-imported file adds no rejected line twice.
  const uint32_t occurrence = window_.NextOccurrence(rejected.line).number;
  Statement& count = *countRejected_;
  count.BindBorrowed(site_).BindBlobBorrowed(rejected.line).Bind(int64_t{occurrence});
  const int64_t held = count.Next() == Statement::Step::kRow ? count.Int(0) : -1;
  count.Reset();
  if (held < 0) return Fail("cannot look up a rejected line");
  ++handled_;
  // Read before its input's row was written: that row's id now.
  RejectedLine line = rejected;
  line.importId = LedgerId(line.importId);
  if (held < occurrence && !InsertRejected(db_, *insertRejected_, site_, line, error_)) {
    NoteRollback();
    error_ += " (" + path_ + ")";
    return false;
  }
  if (live_) return Commit();
  if (!commitWhenAsked_) return CommitIfDue();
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
  if (counts_ != nullptr) countsAtCommit_ = *counts_;
  if (observer_ != nullptr) observer_->Committed();
  return true;
}

bool SqliteStore::BeginInput(const ImportStart& start, ImportCounts* counts) {
  const bool committed = Commit();
  // Whether or not its row can be written now, the calls from here on are
  // this input's, under an id of its own: none goes under the row of the
  // input before it.
  window_.Clear();
  position_.reset();
  importId_ = nextProvisionalId_--;
  unwritten_.push_back({importId_, 0, start, std::nullopt, {}});
  counts_ = counts;
  countsAtCommit_ = counts != nullptr ? *counts : ImportCounts{};
  return committed && WriteUnwrittenInputs();
}

// The ledger rows the database could not take when their inputs began or
// ended (a live source's connections on a full disk), in order: each row
// written with its start, and with its end once it has ended. The calls and
// rejected lines of an input carry its provisional id meanwhile (in the
// spool, in memory), and get the row's id when they are stored.
bool SqliteStore::WriteUnwrittenInputs() {
  while (!unwritten_.empty()) {
    UnwrittenInput& input = unwritten_.front();
    const bool current = input.provisionalId != 0 && input.provisionalId == importId_;
    // What the input comes after: everything stored by then.
    if (current && !ReadEarlierRows()) return false;
    if (!Begin()) return false;
    int64_t id = input.id;
    bool written = id > 0 || BeginImport(db_, input.start, id, error_);
    // The row and the imports still running at that moment, in one
    // transaction: what finished before it is what this input came after.
    if (written && current) written = UnfinishedImports(db_, id, unfinishedAtStart_, error_);
    if (written && input.counts) written = FinishImport(db_, id, *input.counts, input.end, error_);
    if (!written) {
      NoteRollback();
      if (inTransaction_) Exec("ROLLBACK");
      inTransaction_ = false;
      error_ += " (" + path_ + ")";
      return false;
    }
    // The counts of the input in hand go into its row with the commit.
    if (current) importId_ = id;
    if (!Commit()) {
      if (current) importId_ = input.provisionalId;
      return false;
    }
    if (input.provisionalId != 0) writtenIds_.emplace_back(input.provisionalId, id);
    unwritten_.erase(unwritten_.begin());
  }
  return true;
}

int64_t SqliteStore::LedgerId(int64_t importId) const {
  if (importId >= 0) return importId;
  for (const auto& [provisional, id] : writtenIds_) {
    if (provisional == importId) return id;
  }
  return 0;  // its row was never written (an earlier run's spool)
}

bool SqliteStore::FinishInput(const ImportEnd& end) {
  // An input whose row is not written yet ends in memory, and its row is
  // written with its end as soon as the database takes it.
  if (importId_ < 0 && !unwritten_.empty()) {
    for (UnwrittenInput& input : unwritten_) {
      if (input.provisionalId != importId_) continue;
      input.counts = counts_ != nullptr ? *counts_ : ImportCounts{};
      input.end = end;
    }
    counts_ = nullptr;
    return WriteUnwrittenInputs();
  }
  if (importId_ <= 0) return true;
  // The counts and the position go in with a last commit of their own.
  const bool committed = (counts_ == nullptr || Begin()) && Commit();
  ImportEnd finish = end;
  // A live source's connection ending on a full disk: its row is finished
  // once the database takes writes again.
  if (!committed && live_ && counts_ != nullptr) {
    unwritten_.push_back({0, importId_, {}, *counts_, end});
    counts_ = nullptr;
    return false;
  }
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
