// The calls table in a SQLite database (WAL mode, bound parameters only),
// with the identity check that keeps every call once and the ledger row of
// the input being read.
#pragma once

#include <sqlite3.h>

#include <string>

#include "store/call_row.h"
#include "store/call_spool.h"
#include "store/duplicate_window.h"
#include "store/import_ledger.h"

namespace smdr::host {

class SqliteStore final : public CallSink {
 public:
  // `live`: every call is committed before Write returns; otherwise calls are
  // committed in batches of `batchSize` and by Commit(). A batch of 100,000
  // imported a million calls a sixth faster than one of 10,000 (fewer
  // checkpoints); a crash loses no more than the batch, which the next run
  // imports again.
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

  // The multiset rule: false with `isNew` unset when the database failed.
  // A row found new must be written next, before the next question.
  bool IsNew(const CallRow& row, bool& isNew);

  // The input whose calls follow; its counts are written with every commit,
  // so that after a crash the ledger agrees with the stored calls.
  bool BeginInput(const ImportStart& start, const ImportCounts* counts);
  bool FinishInput(const ImportEnd& end);
  int64_t importId() const { return importId_; }
  // Where a followed file stands after the calls written so far; the
  // ledger takes it with the next commit.
  void SetFollowPosition(LedgerPosition position) { position_ = std::move(position); }
  bool WriteRejected(const RejectedLine& rejected);
  sqlite3* handle() const { return db_; }

  // After a failure: a fresh connection, as if opened anew (a database made
  // writable again is only seen by a new connection).
  bool Reopen();
  // Moves the spool's calls into the database in one transaction, the
  // multiset rule applied, then removes the spool. A crash in between
  // leaves the spool, and its next replay adds nothing twice.
  bool ReplaySpool(CallSpool& spool, uint64_t& stored, uint64_t& duplicates);
  const std::string& site() const { return site_; }

 private:
  bool Exec(const char* sql);
  bool Fail(const char* what);
  bool Begin();
  bool Prepare(const char* sql, sqlite3_stmt*& statement);
  void Close();
  bool ReadEarlierRows();
  bool Insert(const CallRow& row, int64_t importId);

  std::string path_;
  std::string site_;
  bool live_;
  int busyTimeoutMs_;
  int batchSize_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* countSame_ = nullptr;
  sqlite3_stmt* countRejected_ = nullptr;
  sqlite3_stmt* earlierRange_ = nullptr;
  // The first and last start of the site's calls stored before this input;
  // empty when there were none.
  std::string earliest_;
  std::string latest_;
  bool inTransaction_ = false;
  uint64_t written_ = 0;
  uint64_t committed_ = 0;
  int64_t importId_ = 0;
  const ImportCounts* counts_ = nullptr;
  std::optional<LedgerPosition> position_;
  DuplicateWindow window_;
  std::string error_;
};

}  // namespace smdr::host
