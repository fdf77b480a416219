// The session's calls and rejected lines handed over: priced, checked
// against the store, written to every output, or spooled while the database
// takes none.
#include "session/host_session.h"

#include <time.h>

#include <algorithm>

#include "accounting/rater.h"
#include "dates/date_fields.h"
#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"
#include "session/module_line_english.h"
#include "session/progress.h"
#include "session/stop_signal.h"
#include "store/call_spool.h"
#include "store/sqlite_store.h"
#include "store/text_escape.h"
#include "store/write_behind.h"

namespace smdr::host {

// Only where no one waits for a call's commit and nothing else needs the
// store's answer before the next line: a file or a pipe read into the
// database alone, without a spool, a followed file, connections or alerts.
bool HostSession::WritingBehind() {
  if (behindDecided_) return writeBehind_ != nullptr;
  behindDecided_ = true;
  const bool alone = store_ != nullptr && sinks_.size() == 1 && sinks_.front() == store_;
  // Alerts on stored calls keep the session's thread as well.
  if (!alone || store_->observed() || spool_ != nullptr || follow_ != nullptr || link_ != nullptr ||
      source_.Live() || source_.HasConnections()) {
    return false;
  }
  writeBehind_ = std::make_unique<WriteBehind>(*store_, keepDuplicates_, tally_.counts);
  return true;
}

void HostSession::LogSkipped() {
  for (const std::string& line : writeBehind_->TakeSkipped()) Log().Host(LogLevel::kDetail, line);
}

bool HostSession::DrainWrites() {
  if (writeBehind_ == nullptr) return true;
  const bool drained = writeBehind_->Drain(tally_.counts);
  LogSkipped();
  if (drained || !storageError_.empty()) return drained;
  return StoreFailed(writeBehind_->error());
}

bool HostSession::FinishWrites() {
  const bool drained = DrainWrites();
  PublishCounts();
  writeBehind_.reset();
  behindDecided_ = false;
  return drained && storageError_.empty();
}

bool HostSession::CommitPending() {
  if (!DrainWrites()) return false;
  Log().Flush();
  if (!storageError_.empty()) return false;
  for (CallSink* sink : sinks_) {
    if (sink->Commit()) continue;
    storageError_ = sink->error();
    Log().Host(LogLevel::kError, storageError_ + "; stopping");
    RequestStop(StopReason::kFailure);
    return false;
  }
  return true;
}

void HostSession::NoteEarlierLine(const char* text) {
  if (RejectReasonOf(text)) store_->CountEarlier(LastCompleteLine());
}

void HostSession::NoteModuleLine(const char* text) {
  const std::optional<RejectReason> reason = RejectReasonOf(text);
  if (!reason) return;
  ++tally_.counts.rejected[static_cast<int>(*reason)];
  if (store_ == nullptr || !storageError_.empty() || spooling_) return;
  const std::string line = LastCompleteLine();
  std::string utf8;
  AppendCp1250AsUtf8(utf8, text);
  const RejectedLine rejected{sourceName_, UtcNowText(), *reason, utf8, line, store_->importId()};
  if (WritingBehind()) {
    if (!writeBehind_->AddRejected(rejected)) StoreFailed(writeBehind_->error());
    return;
  }
  if (store_->WriteRejected(rejected)) return;
  // On a live source the call stream matters more than the rejected line.
  if (spool_ != nullptr) {
    Log().Host(LogLevel::kWarning, "a rejected line was not kept: " + store_->error());
    return;
  }
  StoreFailed(store_->error());
}

inline constexpr int kFirstRetryMs = 1000;
inline constexpr int kLongestRetryMs = 30000;

static int64_t NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A call the database could not take, with its occurrence in this input;
// `why` is set on the first of an outage.
bool HostSession::Spool(const CallRow& row, const std::string& why, uint32_t occurrence) {
  if (!spool_->Append(row, store_->importId(), occurrence)) return StoreFailed(spool_->error());
  ++tally_.counts.callsStored;
  if (spooling_) return true;
  spooling_ = true;
  retryDelayMs_ = kFirstRetryMs;
  retryAtMs_ = NowMs() + retryDelayMs_;
  Log().Host(LogLevel::kWarning, why + "; keeping the calls in " + spool_->path() +
                                     " until the database takes them again");
  return true;
}

// Tries the database again once the backoff has passed; true when the spool
// has been replayed into it and calls go there directly again.
bool HostSession::DatabaseBack() {
  if (NowMs() < retryAtMs_) return false;
  uint64_t stored = 0, duplicates = 0;
  if (!store_->Reopen() || !store_->ReplaySpool(*spool_, stored, duplicates)) {
    retryDelayMs_ = std::min(retryDelayMs_ * 2, kLongestRetryMs);
    retryAtMs_ = NowMs() + retryDelayMs_;
    Log().Host(LogLevel::kDetail, "the database still takes no calls: " + store_->error());
    return false;
  }
  spooling_ = false;
  Log().Host(LogLevel::kInfo, "the database takes calls again: " + std::to_string(stored) +
                                  " calls moved from the spool (" + std::to_string(duplicates) +
                                  " were there already)");
  return true;
}

bool HostSession::StoreFailed(const std::string& error) {
  storageError_ = error;
  Log().Host(LogLevel::kError, storageError_ + "; stopping");
  RequestStop(StopReason::kFailure);
  return false;
}

void HostSession::Store(const DateTimeValue* callDate, const DateTimeValue* callStart,
                        const DateTimeSpan* duration, const char* extension, int32_t pulses,
                        int32_t callKind, int32_t reserved1, int32_t reserved2,
                        const char* dialedNumber) {
  // After a storage failure the run is stopping; a later call is counted,
  // never half stored.
  ++callsHandedOver_;
  if (!storageError_.empty()) return;
  // The watchdog's writing heartbeat is busy while a call is being stored.
  health::Step writing(health::Beat::kWriting);
  CallRow row{};
  FormatDate(CivilTimeOfDays(callDate->value), row.callDate);
  FormatDateTime(CivilTimeOfDays(callStart->value), row.callStart);
  row.durationSeconds = SecondsOfSpan(duration->value);
  row.extension = extension;
  row.pulses = pulses;
  row.dialedNumber = dialedNumber;
  row.callKind = callKind;
  row.reserved1 = reserved1;
  row.reserved2 = reserved2;
  row.source = sourceName_;
  row.receivedAt = UtcNowText();
  if (rater_ != nullptr) {
    const accounting::Rating rating = rater_->Rate(row.dialedNumber, row.callDate, row.durationSeconds, row.pulses);
    if (rating.rated) {
      row.destination = rating.destination;
      row.callClass = accounting::CallClassName(rating.callClass);
      row.costCents = rating.costCents;
      row.tariffId = tariffId_;
    }
  }
  if (WritingBehind()) {
    if (!writeBehind_->Add(row)) StoreFailed(writeBehind_->error());
    if (writeBehind_->HasSkipped()) LogSkipped();
    Progress().Update(bytesRead_, callsHandedOver_);
    return;
  }
  NoteFollowPosition();
  if (ReadingEarlierPart()) {
    store_->CountEarlier(row);
    return;
  }
  // A call that goes to the spool keeps its occurrence in this input, so
  // that its replay decides as the database would have now.
  if (spooling_ && !DatabaseBack()) {
    Spool(row, "", keepDuplicates_ ? 0 : store_->CountSpooled(row));
    return;
  }
  uint32_t occurrence = 0;
  if (store_ != nullptr && !keepDuplicates_) {
    bool isNew = false;
    if (!store_->IsNew(row, isNew)) {
      if (spool_ != nullptr) {
        Spool(row, store_->error(), store_->CountSpooled(row));
        return;
      }
      StoreFailed(store_->error());
      return;
    }
    if (!isNew) {
      ++tally_.counts.duplicatesSkipped;
      Log().Host(LogLevel::kDetail, "already stored, skipped: extension " + std::string(row.extension) + ", " +
                                        row.callStart + ", " + std::string(row.dialedNumber));
      // A live source goes on: the next call finds out whether the
      // database still takes writes, and spools if not.
      if (!store_->SettleSkipped() && spool_ == nullptr) StoreFailed(store_->error());
      return;
    }
    occurrence = store_->lastOccurrence();
  }
  health::HangHereIfTested(health::Beat::kWriting);
  for (CallSink* sink : sinks_) {
    if (sink->Write(row)) {
      // The database, when there is one, is the store the counts speak of.
      if (sink == sinks_.front()) ++tally_.counts.callsStored;
      continue;
    }
    if (sink == store_ && spool_ != nullptr) {
      Spool(row, sink->error(), occurrence);
      continue;
    }
    if (sink->ClosedByReader()) {
      storageError_ = sink->error();
      RequestStop(StopReason::kFailure);
      return;
    }
    StoreFailed(sink->error());
    return;
  }
  Progress().Update(bytesRead_, callsHandedOver_);
}

}  // namespace smdr::host
