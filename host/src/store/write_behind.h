// The database's half of a file import, on a thread of its own: the session
// hands over calls and rejected lines in batches and goes on reading while
// the store decides each call's identity and inserts it. The decision is
// the store's as before, taken inside its write transaction from what is
// committed; only the session no longer waits for it. Each call's
// occurrence in the input is counted on the session's side, in line order;
// the writer then stores a batch by its calls' starts rather than by line
// (within one transaction, so no other writer sees the difference). At most
// kBatchesInFlight batches exist, so memory stays bounded whatever the
// length of the input. Live sources keep writing each call before StoreCall
// returns: they never use this.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/call_row.h"
#include "store/duplicate_window.h"
#include "store/import_ledger.h"

namespace smdr::host {

class SqliteStore;

class WriteBehind {
 public:
  // `counts` are the session's: its lines read and rejected lines reach the
  // ledger with the batch they came with.
  WriteBehind(SqliteStore& store, bool keepDuplicates, ImportCounts& counts);
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // False once the store has failed; error() says why.
  bool Add(const CallRow& row);
  bool AddRejected(const RejectedLine& rejected);
  // Waits until the store has taken everything handed over. The session
  // may then use the store itself until its next Add. `counts` gets the
  // calls stored and the duplicates skipped. False when the store failed.
  bool Drain(ImportCounts& counts);
  // The log lines of the duplicates the store skipped, as far as they have
  // come back with a batch or a Drain; for the session's thread only.
  bool HasSkipped() const { return !handedBack_.empty(); }
  std::vector<std::string> TakeSkipped();
  const std::string& error() const { return error_; }

 private:
  struct TextSpan {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  struct Item {
    bool rejected = false;
    CallRow row{};  // its texts are the spans below, set when it is written
    Occurrence seen;
    TextSpan extension;
    TextSpan dialedNumber;
    TextSpan destination;
    TextSpan trunk;
    TextSpan callerNumber;
    TextSpan accountCode;
    char receivedAt[21] = "";
    RejectReason reason{};
    TextSpan logText;
    TextSpan line;
    int64_t importId = 0;
  };
  struct Batch {
    std::vector<Item> items;
    size_t used = 0;
    // The texts of its items, one after the other: the memory of a batch
    // is what its lines hold, not the longest line each item ever had.
    std::string texts;
    ImportCounts counts;  // the session's, as the batch was handed over
    std::string_view Text(TextSpan span) const { return std::string_view(texts).substr(span.at, span.size); }
  };

  Item& NextItem();
  TextSpan Keep(std::string_view text);
  bool HandOver();
  void MoveSkipped();
  void Run();
  bool Write(Batch& batch);
  void OrderByStart(const Batch& batch);

  SqliteStore& store_;
  const bool keepDuplicates_;
  ImportCounts& sessionCounts_;
  // What the ledger is given at each commit: the session's counts of the
  // last batch taken, the store's of calls and duplicates.
  ImportCounts ledger_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch*> free_;   // ready to be filled
  std::vector<Batch*> full_;   // handed over, oldest first
  std::vector<Batch> batches_;
  Batch* filling_ = nullptr;
  bool writing_ = false;       // the writer holds a batch
  bool stopping_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::string> skipped_;     // the writer's, under the lock
  std::vector<std::string> handedBack_;  // the session's
  // The session's: each call's occurrence in this input, counted in line
  // order, whatever order the writer stores a batch in.
  DuplicateWindow window_;
  std::vector<uint32_t> order_;  // the writer's: the batch's items in the order stored
  std::thread writer_;
};

}  // namespace smdr::host
