// The calls table in a SQLite database (WAL mode, bound parameters only),
// with the identity check that keeps every call once and the ledger row of
// the input being read.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "store/call_row.h"
#include "store/call_spool.h"
#include "store/duplicate_window.h"
#include "store/held_calls.h"
#include "store/import_ledger.h"
#include "store/statement.h"
#include "store/stored_call_observer.h"

namespace smdr::host {

class SqliteStore final : public CallSink {
 public:
  // `live`: every call is committed before Write returns; otherwise a
  // transaction ends after `batchSize` lines handled (calls stored or
  // skipped, rejected lines; on the import's writer thread at the end of its
  // batch that reaches them), or once it has held the write lock for
  // kLongestTransactionMs (a second), whichever comes first, and by
  // Commit(). So no import, not even a re-import of calls stored already,
  // keeps the other writers out for longer than that. A batch of 100,000 imported a million
  // calls a sixth faster than one of 10,000 (fewer checkpoints); a crash
  // loses no more than the batch, which the next run imports again.
  SqliteStore(std::string path, std::string site, bool live, int busyTimeoutMs, int batchSize = 100000)
      : path_(std::move(path)),
        site_(std::move(site)),
        live_(live),
        busyTimeoutMs_(busyTimeoutMs),
        batchSize_(batchSize) {}
  ~SqliteStore() override;
  bool Open();
  bool Write(const CallRow& row) override;
  bool Commit() override;
  uint64_t Committed() const override { return committed_; }
  const std::string_view Describe() const override { return path_; }
  const std::string& error() const override { return error_; }
  // The last failure was a write refused because the disk holding the
  // database is full (error() then says so in those words).
  bool diskFull() const;

  // The multiset rule: false with `isNew` unset when the database failed.
  // A row found new must be written next, before the next question. The
  // answer is taken inside the write transaction, which stays open for the
  // write; after a row found not new, SettleSkipped ends it on a live store.
  bool IsNew(const CallRow& row, bool& isNew);
  // The same for an occurrence counted by a window of the caller's, which
  // notes the calls it counts itself (the import's writer thread counts in
  // line order on the reading side, then stores in another order).
  bool IsNew(const CallRow& row, Occurrence seen, bool& isNew);
  bool SettleSkipped();
  // A call an earlier run of this input has read already (a followed file
  // read again up to where that run stopped): counted as this input's,
  // neither looked up nor stored.
  void CountEarlier(const CallRow& row);
  void CountEarlier(std::string_view rejectedLine);
  // This input's occurrence of the row's identity, for a call that goes to
  // the spool while the database takes none.
  uint32_t CountSpooled(const CallRow& row);
  // The occurrence of the row IsNew answered last.
  uint32_t lastOccurrence() const { return lastOccurrence_; }
  // A call found stored already, or a rejected line, counted towards the
  // transaction's bound like a call written.
  void NoteHandled() { ++handled_; }

  // The input whose calls follow; its counts are written with every commit,
  // so that after a crash the ledger agrees with the stored calls. False
  // when its row could not be written; it is written before the next call
  // or rejected line the database takes, and before a spool's replay. A batch
  // SQLite rolls back (a full disk) takes its calls, duplicates skipped and
  // rejected lines out of the counts again; the lines read stay read.
  bool BeginInput(const ImportStart& start, ImportCounts* counts);
  // The counts the ledger takes from here on (the same input's, so what
  // the last commit wrote of them stays what a rollback goes back to); with
  // `whenAsked`, Write leaves the commit of a full batch to CommitIfDue.
  void CountInto(ImportCounts* counts, bool whenAsked) {
    counts_ = counts;
    commitWhenAsked_ = whenAsked;
  }
  // Commits when the transaction has handled its batch of lines or held
  // the lock for its time; cheap to ask after every line.
  bool CommitIfDue();
  // Only the time, for a caller that asks after every line and at the end
  // of each batch of its own asks CommitIfDue.
  bool CommitIfLong();
  bool FinishInput(const ImportEnd& end);
  // The input's ledger id, negative (provisional) while its row waits
  // for the database; the calls handed to the spool carry it.
  int64_t importId() const { return importId_; }
  // The imports before this input that had not finished when it began.
  const std::vector<int64_t>& unfinishedAtStart() const { return unfinishedAtStart_; }
  // Where a followed file stands after the calls written so far; the
  // ledger takes it with the next commit.
  void SetFollowPosition(LedgerPosition position) { position_ = std::move(position); }
  bool WriteRejected(const RejectedLine& rejected);
  sqlite3* handle() const { return db_; }

  // After a failure: a fresh connection, as if opened anew (a database made
  // writable again is only seen by a new connection).
  bool Reopen();
  // Moves the spool's calls (when there is a spool), then the calls held in
  // memory (`held`, may be null), into the database in one transaction, the
  // multiset rule applied, then removes the spool. A crash in between
  // leaves the spool, and its next replay adds nothing twice.
  bool ReplaySpool(CallSpool& spool, const HeldCalls* held, uint64_t& stored, uint64_t& duplicates);
  const std::string& site() const { return site_; }
  // Told of every call inserted, in its transaction; set before Open, so
  // that the spool's replay is seen too. The observer outlives the store.
  void SetObserver(StoredCallObserver* observer) { observer_ = observer; }
  bool observed() const { return observer_ != nullptr; }

 private:
  bool Exec(const char* sql);
  bool Fail(const char* what);
  bool Begin();
  bool WriteUnwrittenInputs();
  // The ledger row's id of an input's (provisional) id; 0 when it has none.
  int64_t LedgerId(int64_t importId) const;
  bool CommitAndLetOthersWrite();
  bool Prepare(const char* sql, std::unique_ptr<Statement>& statement);
  void Close();
  bool ReadEarlierRows();
  bool ReadRange(Statement& statement);
  void NoteRollback();
  // How many calls of the row's identity the store holds, counted up to
  // `occurrence`; -1 when the database failed.
  int64_t Held(const CallRow& row, uint32_t occurrence);
  bool Insert(const CallRow& row, int64_t importId);
  bool Observe(const CallRow& row, int64_t callId);

  std::string path_;
  std::string site_;
  bool live_;
  int busyTimeoutMs_;
  int batchSize_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Statement> insert_;
  std::unique_ptr<Statement> countSame_;
  std::unique_ptr<Statement> countRejected_;
  std::unique_ptr<Statement> insertRejected_;
  std::unique_ptr<Statement> earlierRange_;
  std::unique_ptr<Statement> laterRange_;
  // The first and last start of the site's calls stored by others: before
  // this input, and by other writers up to the start of this transaction.
  // Empty when there were none.
  std::string earliest_;
  std::string latest_;
  // The id of the last call this range has seen, and whether the range is
  // known (it is not after a transaction of ours was rolled back).
  int64_t watermark_ = 0;
  bool rangeKnown_ = false;
  bool inTransaction_ = false;
  bool commitWhenAsked_ = false;
  // The open transaction's lines handled, and when it took the lock.
  uint64_t handled_ = 0;
  int64_t begunMs_ = 0;
  uint64_t written_ = 0;
  uint64_t committed_ = 0;
  int64_t importId_ = 0;
  std::vector<int64_t> unfinishedAtStart_;
  ImportCounts* counts_ = nullptr;
  // The counts as the last commit wrote them: a batch rolled back takes
  // everything it counted with it, its calls, duplicates and rejected lines.
  ImportCounts countsAtCommit_;
  std::optional<LedgerPosition> position_;
  // Ledger rows not written yet: an input begun while the database took no
  // writes (`id` 0 until it is written), or one that ended then (`counts`
  // and `end` set).
  struct UnwrittenInput {
    int64_t provisionalId = 0;  // negative, what its calls carry meanwhile
    int64_t id = 0;
    ImportStart start;
    std::optional<ImportCounts> counts;
    ImportEnd end;
  };
  std::vector<UnwrittenInput> unwritten_;
  std::vector<std::pair<int64_t, int64_t>> writtenIds_;  // provisional id, row id
  int64_t nextProvisionalId_ = -1;
  DuplicateWindow window_;
  StoredCallObserver* observer_ = nullptr;
  bool replaying_ = false;
  uint32_t lastOccurrence_ = 0;
  std::string error_;
  bool diskFull_ = false;
};

}  // namespace smdr::host
