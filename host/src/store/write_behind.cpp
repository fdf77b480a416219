#include "health/heartbeat.h"
#include "store/write_behind.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "store/sqlite_store.h"

namespace smdr::host {

// Calls per batch, and batches in all: one filled by the session, one in
// the store's hands, one waiting between them. A batch is stored in the
// order of its calls' starts (below); the larger it is, the fewer pages of
// the start and extension indexes each batch touches. Measured on a
// shuffled log of a million calls: 4,096 stored a third faster than line
// order, 32,768 about three times as fast; a time-ordered log is already in
// that order.
inline constexpr size_t kBatchCalls = 32768;
inline constexpr size_t kBatchesInFlight = 3;

WriteBehind::WriteBehind(SqliteStore& store, bool keepDuplicates, ImportCounts& counts)
    : store_(store), keepDuplicates_(keepDuplicates), sessionCounts_(counts), ledger_(counts),
      batches_(kBatchesInFlight) {
  order_.reserve(kBatchCalls);
  for (Batch& batch : batches_) {
    batch.items.resize(kBatchCalls);
    batch.texts.reserve(kBatchCalls * 32);
    free_.push_back(&batch);
  }
  filling_ = free_.back();
  free_.pop_back();
  // From here on the store commits when a batch is done, with the counts of
  // that batch, so the ledger agrees with the rows after a crash.
  store_.CountInto(&ledger_, true);
  writer_ = std::thread([this] { Run(); });
}

WriteBehind::~WriteBehind() {
  if (filling_ != nullptr && filling_->used > 0) HandOver();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
  store_.CountInto(&sessionCounts_, false);
}

WriteBehind::Item& WriteBehind::NextItem() { return filling_->items[filling_->used++]; }

WriteBehind::TextSpan WriteBehind::Keep(std::string_view text) {
  const TextSpan span{static_cast<uint32_t>(filling_->texts.size()), static_cast<uint32_t>(text.size())};
  filling_->texts.append(text);
  return span;
}

bool WriteBehind::Add(const CallRow& row) {
  Item& item = NextItem();
  item.rejected = false;
  item.row = row;
  item.extension = Keep(row.extension);
  item.dialedNumber = Keep(row.dialedNumber);
  item.destination = Keep(row.destination);
  item.trunk = Keep(row.trunk);
  item.callerNumber = Keep(row.callerNumber);
  item.accountCode = Keep(row.accountCode);
  std::snprintf(item.receivedAt, sizeof item.receivedAt, "%s", row.receivedAt);
  if (!keepDuplicates_) {
    // Noted as stored before the store decides: an identity that leaves
    // the window and comes back is then looked up, whether its earlier
    // occurrences were stored or found there.
    item.seen = window_.NextOccurrence(row);
    window_.NoteStored();
  }
  return filling_->used < kBatchCalls || HandOver();
}

bool WriteBehind::AddRejected(const RejectedLine& rejected) {
  Item& item = NextItem();
  item.rejected = true;
  item.row.source = rejected.source;
  std::snprintf(item.receivedAt, sizeof item.receivedAt, "%s", rejected.receivedAt);
  item.reason = rejected.reason;
  item.logText = Keep(rejected.logText);
  item.line = Keep(rejected.line);
  item.importId = rejected.importId;
  return filling_->used < kBatchCalls || HandOver();
}

// The batch in hand goes to the store; the session waits only when every
// batch is taken.
bool WriteBehind::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  filling_->counts = sessionCounts_;
  full_.push_back(filling_);
  filling_ = nullptr;
  changed_.notify_all();
  {
    // The writer's heartbeat says whether it makes progress.
    health::WaitingByDesign forTheWriter;
    changed_.wait(lock, [this] { return !free_.empty(); });
  }
  filling_ = free_.back();
  free_.pop_back();
  MoveSkipped();
  return !failed_;
}

// Under the lock: the writer's log lines to the session's side.
void WriteBehind::MoveSkipped() {
  for (std::string& line : skipped_) handedBack_.push_back(std::move(line));
  skipped_.clear();
}

bool WriteBehind::Drain(ImportCounts& counts) {
  if (filling_->used > 0) HandOver();
  std::unique_lock<std::mutex> lock(mutex_);
  {
    health::WaitingByDesign forTheWriter;
    changed_.wait(lock, [this] { return full_.empty() && !writing_; });
  }
  counts.callsStored = ledger_.callsStored;
  counts.duplicatesSkipped = ledger_.duplicatesSkipped;
  // After a failure the rejected lines count what the database kept: a
  // batch rolled back took its own with it, and later batches were dropped.
  if (failed_) std::copy(std::begin(ledger_.rejected), std::end(ledger_.rejected), std::begin(counts.rejected));
  // A commit the session makes now gives the ledger its counts as they are.
  ledger_ = counts;
  MoveSkipped();
  return !failed_;
}

std::vector<std::string> WriteBehind::TakeSkipped() {
  std::vector<std::string> lines;
  lines.swap(handedBack_);
  return lines;
}

void WriteBehind::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || stopping_; });
    if (full_.empty()) return;
    Batch* batch = full_.front();
    full_.erase(full_.begin());
    writing_ = true;
    const bool skip = failed_;
    lock.unlock();
    bool written = skip;
    if (!written) {
      health::Step step(health::Beat::kWriting);
      written = Write(*batch);
    }
    lock.lock();
    if (!written) {
      failed_ = true;
      error_ = store_.error();
    }
    batch->used = 0;
    batch->texts.clear();
    free_.push_back(batch);
    writing_ = false;
    changed_.notify_all();
  }
}

// The batch's items by the start of their calls, rejected lines first, the
// line order kept among equal starts. Inserted in this order, the calls of
// a backlog out of time order meet the index pages one after the other
// instead of all over the indexes. Each call's occurrence was counted in
// line order when it was handed over, and identical calls (one start) keep
// their order: the identity decisions are those of line order.
void WriteBehind::OrderByStart(const Batch& batch) {
  order_.resize(batch.used);
  for (size_t i = 0; i < batch.used; ++i) order_[i] = static_cast<uint32_t>(i);
  const auto earlier = [&batch](uint32_t left, uint32_t right) {
    const Item& a = batch.items[left];
    const Item& b = batch.items[right];
    if (a.rejected || b.rejected) return a.rejected && !b.rejected;
    return std::strcmp(a.row.callStart, b.row.callStart) < 0;
  };
  if (std::is_sorted(order_.begin(), order_.end(), earlier)) return;
  std::stable_sort(order_.begin(), order_.end(), earlier);
}

// Each call as the session would have stored it: the identity decision in
// the store's write transaction, then the insert.
bool WriteBehind::Write(Batch& batch) {
  ledger_.linesRead = batch.counts.linesRead;
  for (int reason = 0; reason < kRejectReasons; ++reason) ledger_.rejected[reason] = batch.counts.rejected[reason];
  std::vector<std::string> skipped;
  OrderByStart(batch);
  for (const uint32_t i : order_) {
    const Item& item = batch.items[i];
    if (item.rejected) {
      const RejectedLine rejected{item.row.source,          item.receivedAt,        item.reason,
                                  batch.Text(item.logText), batch.Text(item.line), item.importId};
      if (!store_.WriteRejected(rejected) || !store_.CommitIfLong()) return false;
      continue;
    }
    CallRow row = item.row;
    row.extension = batch.Text(item.extension);
    row.dialedNumber = batch.Text(item.dialedNumber);
    row.destination = batch.Text(item.destination);
    row.trunk = batch.Text(item.trunk);
    row.callerNumber = batch.Text(item.callerNumber);
    row.accountCode = batch.Text(item.accountCode);
    row.receivedAt = item.receivedAt;
    if (!keepDuplicates_) {
      bool isNew = false;
      if (!store_.IsNew(row, item.seen, isNew)) return false;
      if (!isNew) {
        ++ledger_.duplicatesSkipped;
        skipped.push_back("already stored, skipped: extension " + std::string(row.extension) + ", " +
                          row.callStart + ", " + std::string(row.dialedNumber));
        store_.NoteHandled();
        if (!store_.CommitIfLong()) return false;
        continue;
      }
    }
    if (!store_.Write(row)) return false;
    ++ledger_.callsStored;
    // Within the batch too: no transaction holds the lock past its time.
    if (!store_.CommitIfLong()) return false;
  }
  const bool committed = store_.CommitIfDue();
  if (!skipped.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& line : skipped) skipped_.push_back(std::move(line));
  }
  return committed;
}

}  // namespace smdr::host
