#include "session/host_session.h"

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "accounting/rater.h"
#include "dates/date_fields.h"
#include "session/log_sink.h"
#include "session/progress.h"
#include "session/module_line_english.h"
#include "session/stop_signal.h"
#include "store/text_escape.h"
#include "sources/follow_source.h"
#include "store/call_spool.h"
#include "store/sqlite_store.h"
#include "store/write_behind.h"

namespace smdr::host {

inline constexpr size_t kChunkSize = 64 * 1024;
// Fed to the module at the end of the input when the last line has no line
// end, so that this line is framed too.
static const unsigned char kClosingLineEnd[] = {'\r', '\n'};

static HostSession& SessionOf(void* hostData) { return *static_cast<HostSession*>(hostData); }

static void CopySetting(const std::string& setting, char* buffer, int32_t capacity) {
  // The settings were checked to fit when they were read; this only guards.
  const size_t count = std::min(setting.size(), static_cast<size_t>(capacity));
  std::memcpy(buffer, setting.data(), count);
  buffer[count] = '\0';
}

static int32_t SMDR_SLOT GetVersionSettingSlot(void* hostData, char* buffer, int32_t capacity) {
  CopySetting(SessionOf(hostData).settings_.version, buffer, capacity);
  return 0;
}

static int32_t SMDR_SLOT GetParameterSettingSlot(void* hostData, char* buffer, int32_t capacity) {
  CopySetting(SessionOf(hostData).settings_.parameter, buffer, capacity);
  return 0;
}

static int32_t SMDR_SLOT ReadCharSlot(void* hostData, char* ch) {
  HostSession& session = SessionOf(hostData);
  if (session.next_ != session.end_) [[likely]] {
    *ch = static_cast<char>(*session.next_++);
    return SMDR_IO_OK;
  }
  return session.Refill(ch);
}

static int32_t SMDR_SLOT WriteBytesSlot(void* hostData, const char* bytes, int32_t count) {
  HostSession& session = SessionOf(hostData);
  for (int32_t i = 0; i < count; ++i) {
    if (const int32_t result = session.link_->WriteByte(bytes[i]); result != 0) return result;
  }
  return 0;
}

static int32_t SMDR_SLOT IsStopRequestedSlot(void*) { return StopRequested() ? 1 : 0; }

static int32_t SMDR_SLOT StoreCallSlot(void* hostData, int32_t callKind, const DateTimeValue* callDate,
                                       const DateTimeValue* callStart, const DateTimeSpan* duration,
                                       const char* extension, int32_t pulses, int32_t reserved1,
                                       int32_t reserved2, const char* dialedNumber) {
  SessionOf(hostData).Store(callDate, callStart, duration, extension, pulses, callKind, reserved1,
                            reserved2, dialedNumber);
  return 0;
}

static int32_t SMDR_SLOT LogMessageSlot(void* hostData, const DateTimeValue* timestamp, const char* text) {
  HostSession& session = SessionOf(hostData);
  if (session.ReadingEarlierPart()) {
    session.NoteEarlierLine(text);
    return 0;
  }
  const ModuleLineKind kind = Log().Module(*timestamp, text);
  // A call line, stored or not, shows that the session after a login
  // carries SMDR output.
  if (session.link_ != nullptr && IsCallLine(kind)) session.link_->NoteCallData();
  session.NoteModuleLine(text);
  return 0;
}

static int32_t SMDR_SLOT SetLinkFaultSlot(void* hostData, int32_t fault) {
  HostSession& session = SessionOf(hostData);
  session.link_->SetLinkFault(fault);
  if (fault == 0) session.NoteLoggedIn();
  return 0;
}

static int32_t SMDR_SLOT GetLinkStateSlot(void* hostData) {
  HostSession& session = SessionOf(hostData);
  const int32_t state = session.link_->LinkState();
  session.ForgetClosedConnection();
  return state;
}

static int32_t SMDR_SLOT CloseLinkSlot(void* hostData) {
  HostSession& session = SessionOf(hostData);
  session.link_->CloseLink();
  session.ForgetClosedConnection();
  return 0;
}

HostSession::HostSession(SessionSettings settings, Source& source, TcpClientLink* link,
                         std::vector<CallSink*> sinks, SqliteStore* store, int rawFd)
    : settings_(std::move(settings)),
      link_(link),
      source_(source),
      sinks_(std::move(sinks)),
      store_(store),
      rawFd_(rawFd),
      sourceName_(source.Name()),
      buffer_(kChunkSize) {
  context_.hostData = this;
  context_.GetVersionSetting = GetVersionSettingSlot;
  context_.GetParameterSetting = GetParameterSettingSlot;
  context_.ReadChar = ReadCharSlot;
  context_.IsStopRequested = IsStopRequestedSlot;
  context_.StoreCall = StoreCallSlot;
  context_.LogMessage = LogMessageSlot;
  context_.connectionKind = 0;
  if (link_ != nullptr) {
    context_.WriteBytes = WriteBytesSlot;
    context_.SetLinkFault = SetLinkFaultSlot;
    context_.GetLinkState = GetLinkStateSlot;
    context_.CloseLink = CloseLinkSlot;
    context_.connectionKind = SMDR_CONNECTION_NETWORK;
  }
}

HostSession::~HostSession() = default;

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
  writeBehind_.reset();
  behindDecided_ = false;
  return drained && storageError_.empty();
}

void HostSession::ForgetClosedConnection() {
  if (link_->connectionGeneration() == linkGeneration_) return;
  linkGeneration_ = link_->connectionGeneration();
  next_ = end_;
  lastByte_ = '\n';
}

static bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

bool HostSession::MidLine() const { return !IsLineEnd(lastByte_); }

uint64_t HostSession::BytesThroughLastLineEnd() const {
  for (const unsigned char* read = next_; read != chunkBegin_; --read) {
    // The closing line end, past the input's last byte, finishes its line there.
    if (IsLineEnd(read[-1])) {
      return std::min(chunkStart_ + static_cast<uint64_t>(read - chunkBegin_), bytesRead_);
    }
  }
  return lineEndBeforeChunk_;
}

int32_t HostSession::DeliverFrom(const unsigned char* begin, size_t count, char* ch) {
  chunkBegin_ = begin;
  next_ = begin;
  end_ = begin + count;
  lastByte_ = end_[-1];
  *ch = static_cast<char>(*next_++);
  return SMDR_IO_OK;
}

static void AppendRaw(int fd, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Log().Host(LogLevel::kWarning, std::string("cannot append to the raw capture: ") + strerror(errno));
      return;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

// A failed read ends the module's pass, and the module drops a partly framed
// line with it. So a quiet line gives a pass boundary only between lines;
// in the middle of a line the host waits on.
int32_t HostSession::Refill(char* ch) {
  // The chunk in hand is used up; the next one may overwrite it.
  lineEndBeforeChunk_ = BytesThroughLastLineEnd();
  KeepDelivered();
  for (;;) {
    if (StopRequested()) return SMDR_IO_STOP;
    if (inputEnded_) {
      RequestStop(StopReason::kEndOfInput);
      return SMDR_IO_STOP;
    }
    // A feed through a pipe may pause for long: what came so far is stored.
    if (!source_.Live() && !source_.InputReady() && !CommitPending()) return SMDR_IO_STOP;
    size_t got = 0;
    const FillResult result = source_.Fill(buffer_.data(), buffer_.size(), got);
    switch (result) {
      case FillResult::kData:
        if (source_.HasConnections() && source_.ConnectionNumber() != connection_) {
          connection_ = source_.ConnectionNumber();
          if (onNewConnection_) onNewConnection_();
        }
        NoteBytes(buffer_.data(), got);
        chunkStart_ = bytesRead_;
        bytesRead_ += got;
        // The login dialogue is no SMDR output, and a PBX that echoes
        // would put the password into the capture.
        if (rawFd_ >= 0 && (link_ == nullptr || !link_->AwaitingLogin())) {
          AppendRaw(rawFd_, buffer_.data(), got);
        }
        Progress().Update(bytesRead_, callsHandedOver_);
        return DeliverFrom(buffer_.data(), got, ch);
      case FillResult::kQuiet:
        if (spooling_) DatabaseBack();
        if (MidLine()) continue;
        return 1;
      case FillResult::kBroken:
        // The module forgets the partial line as well, for good.
        lastByte_ = '\n';
        lineEndBeforeChunk_ = bytesRead_;
        chunkBegin_ = next_ = end_;
        return 1;
      case FillResult::kStopped:
        return SMDR_IO_STOP;
      case FillResult::kEndOfInput:
        inputEnded_ = true;
        if (MidLine() && bytesRead_ > 0) {
          tally_.lastLineUnended = true;
          ++tally_.counts.linesRead;
          KeepDelivered();
          chunkStart_ = bytesRead_;
          return DeliverFrom(kClosingLineEnd, sizeof kClosingLineEnd, ch);
        }
        RequestStop(StopReason::kEndOfInput);
        return SMDR_IO_STOP;
    }
    return 1;
  }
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

// Line ends as the module frames them: LF, CR, or CR LF as one.
inline constexpr size_t kHeadBytes = 256 * 1024;

void HostSession::NoteBytes(const unsigned char* bytes, size_t count) {
  if (tally_.digest) tally_.digest->Update(bytes, count);
  if (tally_.head.size() < kHeadBytes && tally_.counts.callsStored == 0) {
    tally_.head.append(reinterpret_cast<const char*>(bytes), std::min(count, kHeadBytes - tally_.head.size()));
  }
}

// Lines are counted as the module reads them, so that an input stopped
// half way counts what it read.
void HostSession::CountLines(const unsigned char* bytes, size_t count) {
  uint64_t lines = 0;
  bool afterCr = lastWasCr_;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\n') {
      lines += !afterCr;
      afterCr = false;
    } else {
      lines += c == '\r';
      afterCr = c == '\r';
    }
  }
  lastWasCr_ = afterCr;
  tally_.counts.linesRead += lines;
}

// Only the last few lines are ever needed; the module frames at most 1024
// bytes a line.
inline constexpr size_t kDeliveredKept = 4096;

void HostSession::KeepDelivered() {
  if (chunkBegin_ == nullptr || next_ == chunkBegin_) return;
  // The closing line end is the host's, not the input's.
  const size_t count = static_cast<size_t>(next_ - chunkBegin_);
  if (chunkBegin_ != kClosingLineEnd) {
    // The lines an earlier run has read are its own.
    const size_t earlier = chunkStart_ < earlierBytes_ ? std::min<uint64_t>(count, earlierBytes_ - chunkStart_) : 0;
    const uint64_t linesBefore = tally_.counts.linesRead;
    CountLines(chunkBegin_, earlier);
    tally_.counts.linesRead = linesBefore;
    CountLines(chunkBegin_ + earlier, count - earlier);
  }
  // Only the tail can hold a line the module is about to refuse.
  const size_t kept = std::min(count, kDeliveredKept);
  delivered_.append(reinterpret_cast<const char*>(next_ - kept), kept);
  chunkStart_ += count;
  chunkBegin_ = next_;
  if (delivered_.size() > 2 * kDeliveredKept) delivered_.erase(0, delivered_.size() - kDeliveredKept);
}


// The line the module has just framed. It may have read one byte of the
// next line ahead (after a lone CR), and that byte is no part of it.
std::string HostSession::LastCompleteLine() const {
  std::string recent = delivered_.substr(delivered_.size() > kDeliveredKept ? delivered_.size() - kDeliveredKept : 0);
  if (chunkBegin_ != nullptr) recent.append(reinterpret_cast<const char*>(chunkBegin_), next_ - chunkBegin_);
  size_t end = recent.size();
  while (end > 0 && !IsLineEnd(recent[end - 1])) --end;
  while (end > 0 && IsLineEnd(recent[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !IsLineEnd(recent[begin - 1])) --begin;
  return recent.substr(begin, end - begin);
}

void HostSession::Follow(FollowSource* follow) {
  follow_ = follow;
  earlierBytes_ = follow != nullptr && store_ != nullptr ? follow->EarlierBytes() : 0;
}

bool HostSession::ReadingEarlierPart() const {
  return earlierBytes_ > 0 && BytesThroughLastLineEnd() <= earlierBytes_;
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

void HostSession::NoteFollowPosition() {
  if (follow_ == nullptr || store_ == nullptr) return;
  FollowPosition position = follow_->PositionAfter(BytesThroughLastLineEnd());
  store_->SetFollowPosition({std::move(position.identity), position.offset});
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
