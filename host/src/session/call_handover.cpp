// The session's calls and rejected lines handed over: priced, checked
// against the store, written to every output, or spooled while the database
// takes none.
#include "session/host_session.h"

#include <algorithm>

#include "accounting/rater.h"
#include "dates/clock.h"
#include "dates/date_fields.h"
#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"
#include "session/module_line_english.h"
#include "session/progress.h"
#include "session/stop_signal.h"
#include "store/call_spool.h"
#include "store/disk_watch.h"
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
  const ModuleLineKind kind = KindOfModuleLine(text);
  if (IsCallLine(kind) || kind == ModuleLineKind::kLineSkipped) dropped_.Claim(BytesThroughLastLineEnd());
  if (RejectReasonOf(text)) store_->CountEarlier(LastCompleteLine());
}

void HostSession::NoteModuleLine(const char* text, ModuleLineKind kind) {
  // A line the module logged as a call or as skipped is accounted for.
  if (IsCallLine(kind) || kind == ModuleLineKind::kLineSkipped) dropped_.Claim(BytesThroughLastLineEnd());
  if (settings_.described) {
    if (const std::optional<CallDetails> details = CallDetailsOf(text)) {
      nextTrunk_ = details->trunk;
      nextCaller_ = details->caller;
      nextAccount_ = details->account;
      return;
    }
  }
  const std::optional<RejectReason> reason = RejectReasonOf(text);
  if (!reason) return;
  // A refused call had no further fields; they never belong to the next.
  nextTrunk_.clear();
  nextCaller_.clear();
  nextAccount_.clear();
  ++tally_.counts.rejected[static_cast<int>(*reason)];
  if (store_ == nullptr || !storageError_.empty() || spooling_) return;
  const std::string line = LastCompleteLine();
  // In the language of the log, as the log said it.
  KeepRejected({sourceName_, UtcNowText(), *reason, Log().LogText(text), line, store_->importId()});
}

// What the module passed over, the host keeps: a line that looks like a call
// line (dropped_lines.h) and was no call of the layout, as a stray byte in
// front of a call, or inside its number or duration, makes one.
void HostSession::KeepNotACallLine(const DroppedLines::Line& line) {
  if (line.start < earlierBytes_) {
    // The earlier run's, as its calls are.
    if (store_ != nullptr) store_->CountEarlier(line.bytes);
    return;
  }
  ++tally_.counts.rejected[static_cast<int>(RejectReason::kNotACall)];
  std::string shown = "not a call line, kept with the rejected lines: ";
  AppendCp1250AsUtf8(shown, line.bytes);
  Log().Host(LogLevel::kInfo, shown);
  if (store_ == nullptr || !storageError_.empty() || spooling_) return;
  KeepRejected({sourceName_, UtcNowText(), RejectReason::kNotACall, kNotACallText, line.bytes, store_->importId()});
}

void HostSession::SettleDroppedLines(bool all) {
  dropped_.Settle(chunkStart_, lastReadFailed_, all,
                  [this](const DroppedLines::Line& line) { KeepNotACallLine(line); });
}

void HostSession::KeepRejected(const RejectedLine& rejected) {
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

// The described-layouts module's call kinds (include/smdr/driver_abi.h);
// anything else is an outgoing call, as the first module's 105 is.
static std::string_view DirectionOfCallKind(int32_t callKind) {
  switch (callKind) {
    case SMDR_CALL_KIND_INCOMING: return "incoming";
    case SMDR_CALL_KIND_INTERNAL: return "internal";
    case SMDR_CALL_KIND_TRANSFER: return "transfer";
    default: return "outgoing";
  }
}

inline constexpr int kFirstRetryMs = 1000;
inline constexpr int kLongestRetryMs = 30000;
// While calls wait in memory, where a stop would lose them, the database
// and the spool are tried every few seconds at least.
inline constexpr int kLongestRetryHoldingMs = 5000;

static std::string CallText(const CallRow& row) {
  return "extension " + std::string(row.extension) + ", " + row.callStart + ", " + std::string(row.dialedNumber) +
         ", " + std::to_string(row.durationSeconds) + " s";
}

// A call the database could not take, with its occurrence in this input;
// `why` is set on the first of an outage. It goes to the spool, or where
// the spool takes none either, into memory.
void HostSession::Spool(const CallRow& row, const std::string& why, uint32_t occurrence) {
  const bool first = !spooling_;
  if (first) {
    spooling_ = true;
    retryDelayMs_ = kFirstRetryMs;
    retryAtMs_ = MonotonicMs() + retryDelayMs_;
    if (diskWatch_ != nullptr && store_->diskFull()) diskWatch_->Full(std::string(store_->Describe()), WallClockMs());
  }
  // What waits in memory goes to the spool first: it came first.
  if ((held_.empty() || MoveHeldToSpool()) && spool_->Append(row, store_->importId(), occurrence)) {
    ++tally_.counts.callsStored;
    ++tally_.spooled;
    ++callsInSpool_;
    if (first) {
      Log().Host(LogLevel::kWarning, why + "; keeping the calls in " + spool_->path() +
                                         " until the database takes them again");
    }
    return;
  }
  if (first) Log().Host(LogLevel::kError, why);
  Hold(row, occurrence);
}

// Neither the database nor the spool takes the call: it waits in memory,
// up to kHeldCallsLimit calls; one beyond that is lost, and named.
void HostSession::Hold(const CallRow& row, uint32_t occurrence) {
  if (!holdingSaid_) {
    holdingSaid_ = true;
    if (diskWatch_ != nullptr && spool_->diskFull()) diskWatch_->Full(spool_->path(), WallClockMs());
    Log().Host(LogLevel::kError, spool_->error() + "; keeping the calls in memory (at most " +
                                     std::to_string(kHeldCallsLimit) +
                                     ") until the database or the spool takes them again");
    retryDelayMs_ = std::min(retryDelayMs_, kLongestRetryHoldingMs);
    retryAtMs_ = std::min(retryAtMs_, MonotonicMs() + retryDelayMs_);
  }
  if (held_.Hold(row, store_->importId(), occurrence)) {
    ++tally_.counts.callsStored;
    return;
  }
  ++tally_.counts.callsLost;
  Log().Host(LogLevel::kError, "a call is lost: " + std::to_string(held_.size()) +
                                   " calls wait in memory already, as many as it keeps (" + CallText(row) + ")");
}

// True once memory holds no call: the spool has taken them all, in order.
bool HostSession::MoveHeldToSpool() {
  const size_t count = held_.size();
  while (!held_.empty()) {
    const HeldCalls::Held& call = held_.front();
    if (!spool_->Append(call.row, call.importId, call.occurrence)) return false;
    held_.PopFront();
    ++tally_.spooled;
    ++callsInSpool_;
  }
  holdingSaid_ = false;
  if (count > 0) {
    Log().Host(LogLevel::kWarning, "the spool " + spool_->path() + " takes calls again: " + std::to_string(count) +
                                       " calls moved there from memory");
  }
  return true;
}

// Tries the database again once the backoff has passed; true when the spool
// and the calls held in memory have been moved into it and calls go there
// directly again.
bool HostSession::DatabaseBack() {
  if (MonotonicMs() < retryAtMs_) return false;
  uint64_t stored = 0, duplicates = 0;
  const size_t held = held_.size();
  if (!store_->Reopen() || !store_->ReplaySpool(*spool_, &held_, stored, duplicates)) {
    if (diskWatch_ != nullptr && store_->diskFull()) diskWatch_->Full(std::string(store_->Describe()), WallClockMs());
    // The spool, on a disk of its own, may take what waits in memory.
    if (!held_.empty()) MoveHeldToSpool();
    retryDelayMs_ = std::min(retryDelayMs_ * 2, held_.empty() ? kLongestRetryMs : kLongestRetryHoldingMs);
    retryAtMs_ = MonotonicMs() + retryDelayMs_;
    Log().Host(LogLevel::kDetail, "the database still takes no calls: " + store_->error());
    return false;
  }
  held_.Clear();
  holdingSaid_ = false;
  spooling_ = false;
  tally_.spooled = 0;
  callsInSpool_ = 0;
  if (diskWatch_ != nullptr) diskWatch_->Room();
  std::string moved = std::to_string(stored) + " calls moved from the spool";
  if (held > 0) moved += " and from memory, " + std::to_string(held) + " of them from memory";
  Log().Host(LogLevel::kInfo, "the database takes calls again: " + moved + " (" + std::to_string(duplicates) +
                                  " were there already)");
  return true;
}

void HostSession::SettleHeldCalls() {
  if (held_.empty()) return;
  // One more try of both before the calls are given up.
  retryAtMs_ = 0;
  if (DatabaseBack() || MoveHeldToSpool()) return;
  for (const HeldCalls::Held& call : held_) {
    Log().Host(LogLevel::kError, "a call is lost at the stop, neither the database nor the spool took it (" +
                                     CallText(call.row) + ")");
  }
  const uint64_t lost = held_.size();
  tally_.counts.callsStored -= std::min<uint64_t>(lost, tally_.counts.callsStored);
  tally_.counts.callsLost += lost;
  held_.Clear();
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
  // The call's further fields are its own, whatever becomes of it.
  const std::string trunk = std::move(nextTrunk_);
  const std::string caller = std::move(nextCaller_);
  const std::string account = std::move(nextAccount_);
  nextTrunk_.clear();
  nextCaller_.clear();
  nextAccount_.clear();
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
  if (settings_.described) {
    row.direction = DirectionOfCallKind(callKind);
    row.trunk = trunk;
    row.callerNumber = caller;
    row.accountCode = account;
    if (reserved1 >= 0) row.pbxCostCents = reserved1;
  }
  const std::optional<accounting::DirectedCall> directed = accounting::NotOutgoingCall(row.direction);
  if (rater_ != nullptr && directed) {
    row.destination = directed->destination;
    row.callClass = directed->className;
    row.costCents = 0;
    row.tariffId = tariffId_;
  } else if (rater_ != nullptr) {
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
