/*
 * Reads rows not yet marked forwarded from a local SQLite database into a batch of copy rows for
 * the central store, and marks them once the caller has sent them. Open sets up the connection
 * and, for a writable one, the kept statements; then Read fills a ForwardBatch and MarkForwarded
 * takes that same batch back. Sending lies between the two, so the batch also carries ids and the
 * values as read, against which the marks are checked. The store identity, the call keys and the
 * position reached in the rejected lines are cached between calls, and Reload or Close drops these
 * caches.
 */
#include "forward/local_spool.h"

#include <algorithm>
#include <string_view>

#include "store/busy_wait.h"
#include "forward/local_digests.h"
#include "forward/row_digest.h"
#include "store/schema.h"
#include "store/statement.h"

namespace smdr::host {

// What can change on a row after it was stored, so that a change made while
// the row travelled leaves it unforwarded: a call's cost, an import's figures.
#define IMPORT_FINGERPRINT                                                                               \
  "quote(file_size)||'|'||quote(file_sha256)||'|'||quote(file_identity)||'|'||quote(end_offset)||'|'||" \
  "quote(layout)||'|'||quote(finished_at)||'|'||lines_read||'|'||calls_stored||'|'||"                 \
  "duplicates_skipped||'|'||calls_rejected||'|'||quote(status)||'|'||quote(error)"

// A call a prune anonymised is never sent (retention/local_prune.h), also
// when something marked it unforwarded again. A call copied back from the
// central store goes under its key there.
static const char kReadCalls[] =
    "SELECT c.id, c.site, c.call_date, c.call_start, c.duration_s, c.extension, c.pulses, c.dialed_number,"
    " c.call_kind, c.reserved1, c.reserved2, c.source, c.received_at, c.import_id, c.destination, c.class,"
    " c.cost_cents, c.tariff_id, c.direction, c.trunk, c.caller_number, c.account_code, c.pbx_cost_cents,"
    " k.store_id, k.local_id FROM calls c LEFT JOIN central_keys k ON k.call_id = c.id"
    " WHERE c.forwarded = 0 AND c.id > ?2 AND NOT EXISTS (SELECT 1 FROM pruned_ranges p WHERE p.kind = 'calls'"
    " AND p.how = 'anonymised' AND p.first_id <= c.id AND p.last_id >= c.id) ORDER BY c.id LIMIT ?1";
// The limit is ?1 although it stands last, because Read binds the count first and the starting id
// second.
static const char kReadRejected[] =
    "SELECT id, site, source, received_at, reason, log_text, line, import_id FROM rejected"
    " WHERE forwarded = 0 AND id > ?2 ORDER BY id LIMIT ?1";
// The fingerprint is the last column, 16. SQLite builds it here with the same expression that
// kMarkImport compares, so both sides are formatted alike.
static const char kReadImports[] =
    "SELECT id, site, source, file_size, file_sha256, file_identity, end_offset, layout, started_at,"
    " finished_at, lines_read, calls_stored, duplicates_skipped, calls_rejected, status, error, "
    IMPORT_FINGERPRINT " FROM imports WHERE forwarded = 0 ORDER BY id LIMIT ?1";
// IS rather than = lets NULL match NULL, so a call without a cost can be marked too. If a call was
// read with a cost of 120 and repriced to 150 before the mark, the update changes no row, and the
// call stays unforwarded and is read again with 150.
static const char kMarkCall[] =
    "UPDATE calls SET forwarded = 1 WHERE id = ?1 AND forwarded = 0 AND destination IS ?2 AND class IS ?3"
    " AND cost_cents IS ?4 AND tariff_id IS ?5";
// A rejected line is marked by its id alone, with no comparison of what was read.
static const char kMarkRejected[] = "UPDATE rejected SET forwarded = 1 WHERE id = ?1";
// quote() writes NULL as the word NULL and puts text in quotes. A NULL error therefore neither
// turns the whole fingerprint into NULL nor looks the same as an empty error.
static const char kMarkImport[] =
    "UPDATE imports SET forwarded = 1 WHERE id = ?1 AND forwarded = 0 AND " IMPORT_FINGERPRINT " = ?2";
static const char kMarkSuccess[] =
    "INSERT INTO forward_state (key, value) VALUES ('last_success', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))"
    " ON CONFLICT (key) DO UPDATE SET value = excluded.value";

void ForwardBatch::Clear() {
  calls.Clear();
  rejected.Clear();
  imports.Clear();
  callsRead.clear();
  months.clear();
  // Zero means that the batch holds no call under the database's own current store id; Read raises
  // it to the last such call's id.
  ownTo = 0;
  rejectedRead.clear();
  importsRead.clear();
}

LocalSpool::~LocalSpool() { Close(); }

void LocalSpool::Close() {
  // The statements go before the connection: sqlite3_close refuses to close while prepared
  // statements remain. A statement added to Prepare must be added here as well.
  for (std::unique_ptr<Statement>* statement : {&readCalls_, &readRejected_, &readImports_, &markCall_,
                                                 &markRejected_, &markImport_, &markSuccess_}) {
    statement->reset();
  }
  if (db_ != nullptr) sqlite3_close(db_);
  // With the pointer null, a second Close does nothing more, so Open and the destructor can call
  // it in whatever state the spool is.
  db_ = nullptr;
  rejectedForwardedTo_ = 0;
  callKeys_.clear();
  callKeysRead_ = false;
  lastKey_ = {};
}

bool LocalSpool::Reload(std::string& error) {
  // Rows may have been marked unforwarded again below this position, and Read would skip them
  // unless it starts from 0. The call keys depend on the identity read below, so they are dropped
  // too.
  rejectedForwardedTo_ = 0;
  callKeys_.clear();
  callKeysRead_ = false;
  lastKey_ = {};
  std::string reason;
  if (ReadStoreIdentity(db_, identity_, reason)) return true;
  error = reason + " (" + path_ + ")";
  return false;
}

// Call this before anything else runs on the connection, since sqlite3_errmsg tells of the latest
// call, and before Close, which leaves no connection to ask. It returns false so that a caller can
// return its result directly.
bool LocalSpool::Fail(const std::string& what, std::string& error) {
  error = what + " in " + path_ + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool LocalSpool::Prepare() {
  const struct {
    const char* sql;
    std::unique_ptr<Statement>* statement;
  } statements[] = {{kReadCalls, &readCalls_},     {kReadRejected, &readRejected_}, {kReadImports, &readImports_},
                    {kMarkCall, &markCall_},       {kMarkRejected, &markRejected_}, {kMarkImport, &markImport_},
                    {kMarkSuccess, &markSuccess_}};
  // Stops at the first statement that cannot be prepared, so that SQLite's message is still about
  // that one when Open reports it.
  for (const auto& [sql, statement] : statements) {
    *statement = std::make_unique<Statement>(db_, sql, Statement::Use::kKept);
    if (!(*statement)->ok()) return false;
  }
  return true;
}

bool LocalSpool::Open(const std::string& path, int busyTimeoutMs, bool readOnly, std::string& error) {
  Close();
  path_ = path;
  busyTimeoutMs_ = busyTimeoutMs;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
  // SQLITE_OPEN_NOMUTEX means that two threads must not use this connection at the same time.
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    Fail("cannot open the database", error);
    // SQLite usually hands back a handle even when opening fails, and it has to be closed. It is
    // null when memory ran out, which is the case Fail words itself.
    Close();
    return false;
  }
  // Set before the first query, so that the checks below already wait for another connection's
  // lock.
  WaitWhileBusy(db_, busyTimeoutMs);
  std::string schemaError;
  if (!CheckSchemaVersion(db_, schemaError) || !ReadStoreIdentity(db_, identity_, schemaError) ||
      !RegisterRowDigest(db_, schemaError)) {
    error = schemaError + " (" + path + ")";
    Close();
    return false;
  }
  // The marks are repeated after a crash, so they need not reach the disk
  // before the next batch.
  if (!readOnly && sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot set the sync mode", error);
    Close();
    return false;
  }
  // A read-only spool gets no kept statements. Read and MarkForwarded dereference them without a
  // check, so both need a spool opened for writing.
  if (!readOnly && !Prepare()) {
    Fail("cannot prepare the forwarding statements", error);
    Close();
    return false;
  }
  return true;
}

static void AddInteger(CopyRows& rows, const Statement& statement, int column) {
  // NULL has to stay NULL: a call without a cost must not arrive as one that cost 0.
  if (statement.IsNull(column)) {
    rows.Null();
    return;
  }
  rows.Integer(statement.Int(column));
}

static void AddText(CopyRows& rows, const Statement& statement, int column) {
  if (statement.IsNull(column)) {
    rows.Null();
    return;
  }
  rows.Text(statement.Text(column));
}

// Text that must arrive exactly: as text, and when that changed the bytes,
// the bytes beside it.
static void AddExactText(CopyRows& rows, const Statement& statement, int column) {
  // Writes two columns on either path: the text and NULL when the text went through unchanged,
  // otherwise the text and the original bytes. The columns after it would shift if one path wrote
  // fewer.
  const std::string_view bytes = statement.Text(column);
  if (rows.Text(bytes)) {
    rows.Null();
    return;
  }
  rows.Bytes(bytes);
}

// The same for a text a layout may not print: NULL and NULL then.
static void AddExactOptionalText(CopyRows& rows, const Statement& statement, int column) {
  if (statement.IsNull(column)) {
    rows.Null();
    rows.Null();
    return;
  }
  AddExactText(rows, statement, column);
}

// The key's store, then the site: the store id of the row's epoch, or for
// a row from before the database had one, the key its site gave it
// centrally; `pulled` for a row copied back from there. `store` is left at
// the store written.
static void AddStoreAndSite(CopyRows& rows, const Statement& statement, int column, const std::string& fallback,
                            const StoreIdentity& identity, KeyedTable table, std::string_view& site,
                            std::string& store, std::optional<std::string_view> pulled = std::nullopt) {
  // The site is a view into the statement's current row or into the fallback, so it must be used
  // before the next step; the store is copied. An empty stored site with the fallback "HQ" is sent
  // as "HQ", and for a row with no store id its key is made from "HQ" as well.
  const std::string_view stored = statement.Text(column);
  site = stored.empty() ? std::string_view(fallback) : stored;
  if (pulled) {
    store = *pulled;
  } else if (const std::string& id = identity.StoreOf(table, statement.Int(0)); !id.empty()) {
    store = id;
  } else {
    store = SiteKey(site);
  }
  rows.Text(store);
  rows.Text(site);
}

// Read passes each call's key here, so that calls stored after ReadCallKeys ran still add their
// key and site to the set that ReadSiteTables uses.
void LocalSpool::NoteKey(std::string_view storeId, std::string_view site) {
  if (!callKeysRead_) return;  // all of them are read with the first tables
  // Most calls of a batch share the key of the one before.
  if (lastKey_.storeId == storeId && lastKey_.site == site) return;
  lastKey_ = {std::string(storeId), std::string(site)};
  callKeys_.insert(lastKey_);
}

// Once per connection to the database: which keys and sites its calls go
// under. Later calls add theirs as they are read.
bool LocalSpool::ReadCallKeys(const std::string& fallbackSite, std::string& error) {
  callKeys_.clear();
  // Cleared together with the set: a remembered key would make NoteKey return early and leave that
  // key out of the emptied set.
  lastKey_ = {};
  std::vector<KeySpan> spans;
  if (!ReadKeySpans(db_, identity_, KeyedTable::kCalls, fallbackSite, spans, error)) return false;
  for (const KeySpan& span : spans) {
    // A span with a site has just that one, so its calls need not be searched.
    if (span.site) {
      callKeys_.insert({span.storeId, *span.site});
      continue;
    }
    Statement sites(db_, "SELECT DISTINCT CASE WHEN site = '' THEN ?1 ELSE site END FROM calls WHERE id > ?2"
                         " AND id <= ?3");
    if (!sites.ok()) return Fail("cannot read the sites of the calls", error);
    // A span runs from just above `after` up to and including `upTo`. With after 100 and upTo 250
    // it covers ids 101 to 250; without upTo it has no upper end.
    sites.Bind(fallbackSite).Bind(span.after).Bind(span.upTo.value_or(INT64_MAX));
    Statement::Step step = Statement::Step::kRow;
    while ((step = sites.Next()) == Statement::Step::kRow) callKeys_.insert({span.storeId, std::string(sites.Text(0))});
    if (step != Statement::Step::kDone) return Fail("cannot read the sites of the calls", error);
  }
  // Calls copied back from the central store go under the key noted in central_keys, which the
  // spans by id do not give, so their keys are added separately.
  Statement pulled(db_, "SELECT DISTINCT k.store_id, CASE WHEN c.site = '' THEN ?1 ELSE c.site END FROM central_keys k"
                        " JOIN calls c ON c.id = k.call_id");
  if (!pulled.ok()) return Fail("cannot read the keys of the calls", error);
  pulled.Bind(fallbackSite);
  Statement::Step step = Statement::Step::kRow;
  while ((step = pulled.Next()) == Statement::Step::kRow) {
    callKeys_.insert({std::string(pulled.Text(0)), std::string(pulled.Text(1))});
  }
  if (step != Statement::Step::kDone) return Fail("cannot read the keys of the calls", error);
  // Set at the very end, so that after a failure the next ReadSiteTables reads the keys afresh
  // instead of using part of them.
  callKeysRead_ = true;
  return true;
}

bool LocalSpool::ReadSiteTables(const std::string& fallbackSite, SiteTables& tables, std::string& error) {
  if (!callKeysRead_ && !ReadCallKeys(fallbackSite, error)) return false;
  // The qualified name is needed because the member function of the same name hides the free one.
  return smdr::host::ReadSiteTables(db_, {callKeys_.begin(), callKeys_.end()}, tables, error);
}

static bool Finish(Statement& statement, Statement::Step step) {
  // Reset whatever the outcome, so that the kept statement can be bound and run again. Success
  // means that the rows ran to their end; a loop that stopped on an error gives false.
  statement.Reset();
  return step == Statement::Step::kDone;
}

// The limit holds for each table separately: with 500, a batch can have up to 1500 rows. Calls and
// rejected lines start after the given ids, while imports start from the oldest unforwarded one.
bool LocalSpool::Read(size_t limit, const std::string& fallbackSite, int64_t afterCall, int64_t afterRejected,
                      ForwardBatch& batch, std::string& error) {
  batch.Clear();
  const auto count = static_cast<int64_t>(limit);
  // One snapshot for the three tables.
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("cannot start reading the rows to forward", error);
  }
  Statement::Step step = Statement::Step::kRow;
  std::string_view site;
  std::string store;
  Statement& c = *readCalls_;
  c.Bind(count).Bind(afterCall);
  while ((step = c.Next()) == Statement::Step::kRow) {
    const Statement& s = c;
    CopyRows& rows = batch.calls;
    const std::optional<std::string_view> pulledStore = s.OptionalText(23);
    AddStoreAndSite(rows, s, 1, fallbackSite, identity_, KeyedTable::kCalls, site, store, pulledStore);
    NoteKey(store, site);
    if (store == identity_.storeId && !pulledStore) batch.ownTo = s.Int(0);
    // A call copied back is sent under its central id, but callsRead keeps the local one for
    // marking. Local call 900 that is number 12 under its central key goes out as 12 and is marked
    // as 900. The order of the columns added here must stay that of the copy.
    AddInteger(rows, s, pulledStore ? 24 : 0);
    AddText(rows, s, 2);
    AddText(rows, s, 3);
    AddInteger(rows, s, 4);
    AddExactText(rows, s, 5);
    AddInteger(rows, s, 6);
    AddExactText(rows, s, 7);
    for (int column = 8; column <= 10; ++column) AddInteger(rows, s, column);
    AddText(rows, s, 11);
    AddText(rows, s, 12);
    AddInteger(rows, s, 13);
    AddText(rows, s, 14);
    AddText(rows, s, 15);
    AddInteger(rows, s, 16);
    AddInteger(rows, s, 17);
    AddText(rows, s, 18);
    for (int column = 19; column <= 21; ++column) AddExactOptionalText(rows, s, column);
    AddInteger(rows, s, 22);
    rows.EndRow();
    ForwardBatch::CallRead& call = batch.callsRead.emplace_back();
    call.id = s.Int(0);
    // The first day of the month the call started in: a start of 2024-03-17T09:30:00 gives
    // 2024-03-01. The set keeps one entry for a month, however many calls fall in it.
    batch.months.insert(std::string(s.Text(3).substr(0, 7)) + "-01");
    // An unset value stays apart from an empty text, because the mark compares with IS and NULL is
    // not ''.
    if (!s.IsNull(14)) call.destination = s.Text(14);
    if (!s.IsNull(15)) call.callClass = s.Text(15);
    call.costCents = s.OptionalInt(16);
    call.tariffId = s.OptionalInt(17);
  }
  bool read = Finish(c, step);

  Statement& r = *readRejected_;
  // The later of the two positions counts: with afterRejected 0 and lines already marked up to
  // 700, reading starts at 701.
  r.Bind(count).Bind(std::max(afterRejected, rejectedForwardedTo_));
  while (read && (step = r.Next()) == Statement::Step::kRow) {
    const Statement& s = r;
    CopyRows& rows = batch.rejected;
    AddStoreAndSite(rows, s, 1, fallbackSite, identity_, KeyedTable::kRejected, site, store);
    AddInteger(rows, s, 0);
    for (int column = 2; column <= 5; ++column) AddText(rows, s, column);
    // Sent as bytes rather than text, so that a line which is not valid text still arrives as it
    // was stored.
    rows.Bytes(s.Text(6));
    AddInteger(rows, s, 7);
    rows.EndRow();
    batch.rejectedRead.push_back(s.Int(0));
  }
  read = read && Finish(r, step);

  Statement& i = *readImports_;
  i.Bind(count);
  while (read && (step = i.Next()) == Statement::Step::kRow) {
    const Statement& s = i;
    CopyRows& rows = batch.imports;
    AddStoreAndSite(rows, s, 1, fallbackSite, identity_, KeyedTable::kImports, site, store);
    AddInteger(rows, s, 0);
    AddText(rows, s, 2);
    AddInteger(rows, s, 3);
    AddText(rows, s, 4);
    AddText(rows, s, 5);
    AddInteger(rows, s, 6);
    for (int column = 7; column <= 9; ++column) AddText(rows, s, column);
    for (int column = 10; column <= 13; ++column) AddInteger(rows, s, column);
    AddText(rows, s, 14);
    AddText(rows, s, 15);
    rows.EndRow();
    batch.importsRead.push_back({s.Int(0), std::string(s.Text(16))});
  }
  read = read && Finish(i, step);
  // The transaction only read, so this just ends the snapshot, after a failure too. If it stayed
  // open, the next BEGIN would fail.
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (!read) {
    // A partly read batch is emptied, so that the caller cannot send it by mistake.
    batch.Clear();
    return Fail("cannot read the rows to forward", error);
  }
  return true;
}

static bool StepMark(Statement& statement, int64_t id, const std::string* fingerprint) {
  statement.Bind(id);
  if (fingerprint != nullptr) statement.BindBorrowed(*fingerprint);
  const bool done = statement.Run();
  statement.Reset();
  return done;
}

static void BindOptional(Statement& statement, const std::optional<std::string>& text) {
  if (!text) {
    statement.BindNull();
    return;
  }
  statement.BindBorrowed(*text);
}

static bool StepMarkCall(Statement& statement, const ForwardBatch::CallRead& call) {
  statement.Bind(call.id);
  BindOptional(statement, call.destination);
  BindOptional(statement, call.callClass);
  statement.BindOptional(call.costCents).BindOptional(call.tariffId);
  const bool done = statement.Run();
  statement.Reset();
  return done;
}

bool LocalSpool::MarkForwarded(const ForwardBatch& batch, size_t& calls, size_t& imports, std::string& error) {
  calls = 0;
  imports = 0;
  // IMMEDIATE takes the write lock at the start, so that waiting for another writer happens here
  // and not halfway through the marks.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail("cannot start marking forwarded rows", error);
  }
  bool ok = true;
  for (const ForwardBatch::CallRead& call : batch.callsRead) {
    ok = ok && StepMarkCall(*markCall_, call);
    // Counts rows really changed. A call whose cost changed while it travelled adds 0, so the
    // total can be lower than the number of calls sent.
    if (ok) calls += static_cast<size_t>(sqlite3_changes(db_));
  }
  for (const int64_t id : batch.rejectedRead) ok = ok && StepMark(*markRejected_, id, nullptr);
  for (const ForwardBatch::Read& import : batch.importsRead) {
    ok = ok && StepMark(*markImport_, import.id, &import.fingerprint);
    if (ok) imports += static_cast<size_t>(sqlite3_changes(db_));
  }
  // The time of the last success is written in the same transaction as the marks, so neither is
  // stored without the other. An empty batch updates it too.
  ok = ok && Finish(*markSuccess_, markSuccess_->Next());
  if (!ok || sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    // The message is taken before the ROLLBACK, which would replace SQLite's error with its own
    // result.
    Fail("cannot mark the forwarded rows", error);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    // The rollback undid the marks already counted.
    calls = 0;
    imports = 0;
    return false;
  }
  // Moved only after the commit, so that lines whose marks were rolled back are read again. Lines
  // are read in id order, which makes the last one the highest.
  if (!batch.rejectedRead.empty()) rejectedForwardedTo_ = batch.rejectedRead.back();
  return true;
}

// The conditions follow those of Read. Without the exception for anonymised calls, one marked
// unforwarded again would be reported as work that Read never returns.
bool LocalSpool::HasWork() {
  static const char kAny[] =
      "SELECT EXISTS (SELECT 1 FROM calls WHERE forwarded = 0 AND NOT EXISTS (SELECT 1 FROM pruned_ranges p"
      " WHERE p.kind = 'calls' AND p.how = 'anonymised' AND p.first_id <= calls.id AND p.last_id >= calls.id))"
      " OR EXISTS (SELECT 1 FROM rejected WHERE forwarded = 0 AND id > ?1)"
      " OR EXISTS (SELECT 1 FROM imports WHERE forwarded = 0)";
  Statement statement(db_, kAny);
  // When the question itself fails the answer is yes, so that the caller goes on to Read, which
  // can report an error where this method cannot.
  if (!statement.ok() || statement.Bind(rejectedForwardedTo_).Next() != Statement::Step::kRow) return true;
  return statement.Int(0) != 0;
}

bool LocalSpool::ReadBacklog(LocalBacklog& backlog, std::string& error) {
  // One statement reads all the figures, so they belong to the same state of the database. Its
  // parts are scalar subqueries, so it gives one row even when the tables are empty.
  static const char kFigures[] =
      "SELECT (SELECT count(*) FROM calls), (SELECT max(call_start) FROM calls),"
      " (SELECT count(*) FROM calls WHERE forwarded = 0),"
      " (SELECT min(call_start) FROM calls WHERE forwarded = 0),"
      " (SELECT count(*) FROM rejected WHERE forwarded = 0),"
      " (SELECT count(*) FROM imports WHERE forwarded = 0),"
      " (SELECT value FROM forward_state WHERE key = 'last_success'),"
      // A call's date is that of its start, and calls_by_start finds both ends.
      " (SELECT substr(min(call_start), 1, 10) FROM calls),"
      " CAST(julianday((SELECT substr(max(call_start), 1, 10) FROM calls))"
      " - julianday((SELECT substr(min(call_start), 1, 10) FROM calls)) + 1 AS INTEGER),"
      // The oldest call waiting for the central store, by its id (calls_unforwarded).
      " (SELECT received_at FROM calls WHERE forwarded = 0 ORDER BY id LIMIT 1),"
      " (SELECT CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', received_at) AS INTEGER) FROM calls"
      " WHERE forwarded = 0 ORDER BY id LIMIT 1),"
      " (SELECT value FROM forward_state WHERE key = 'last_reconcile')";
  Statement statement(db_, kFigures);
  const bool read = statement.ok() && statement.Next() == Statement::Step::kRow;
  if (read) {
    backlog.calls = statement.Int(0);
    backlog.lastCallStart = statement.Text(1);
    backlog.unforwardedCalls = statement.Int(2);
    backlog.oldestUnforwardedStart = statement.Text(3);
    backlog.unforwardedRejected = statement.Int(4);
    backlog.unforwardedImports = statement.Int(5);
    backlog.lastSuccess = statement.Text(6);
    backlog.firstCallDate = statement.Text(7);
    // Both end days count: calls from 2024-02-28 to 2024-03-01 make 3 days, whether or not there
    // were calls on the day between.
    backlog.days = statement.Int(8);
    backlog.oldestUnforwardedReceived = statement.Text(9);
    // With no call waiting the lag is NULL and becomes -1, which keeps it apart from a lag of 0. A
    // received time 5 seconds ahead of the clock would give -5 and is shown as 0.
    backlog.lagSeconds = statement.IsNull(10) ? -1 : std::max<int64_t>(0, statement.Int(10));
    backlog.lastReconcile = statement.Text(11);
    // The identity comes from the last Open or Reload, not from the query above.
    backlog.storeId = identity_.storeId;
    backlog.epochs = static_cast<int64_t>(identity_.epochs.size());
  }
  if (!read) return Fail("cannot read the figures", error);
  return true;
}

}  // namespace smdr::host
