/*
 * Joins the driver module to a byte source and to the call outputs through a table of C callbacks.
 * The module pulls one character at a time from the chunk in hand, and Refill fetches the next
 * chunk when that is used up. Calls come back through StoreCallSlot to Store, which writes each to
 * the sinks in order; CommitPending makes them permanent. The first storage failure is kept in
 * storageError_, asks for a stop and bars further writes and commits.
 */
#include "host_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "date_fields.h"
#include "log_sink.h"
#include "progress.h"
#include "stop_signal.h"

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

// Runs once for every input byte, so the usual case is one comparison and a copy; what Refill
// returns goes to the module unchanged.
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
    // The first failure ends the loop with the link's own code; the bytes before it have already
    // been handed to the link.
    if (const int32_t result = session.link_->WriteByte(bytes[i]); result != 0) return result;
  }
  return 0;
}

static int32_t SMDR_SLOT IsStopRequestedSlot(void*) { return StopRequested() ? 1 : 0; }

static int32_t SMDR_SLOT StoreCallSlot(void* hostData, int32_t callKind, const DateTimeValue* callDate,
                                       const DateTimeValue* callStart, const DateTimeSpan* duration,
                                       const char* extension, int32_t pulses, int32_t reserved1,
                                       int32_t reserved2, const char* dialedNumber) {
  // The slot has callKind first, Store has it after pulses. These neighbours are all int32_t, so a
  // swapped pair would compile without complaint.
  SessionOf(hostData).Store(callDate, callStart, duration, extension, pulses, callKind, reserved1,
                            reserved2, dialedNumber);
  return 0;
}

static int32_t SMDR_SLOT LogMessageSlot(void*, const DateTimeValue* timestamp, const char* text) {
  Log().Module(*timestamp, text);
  return 0;
}

static int32_t SMDR_SLOT SetLinkFaultSlot(void* hostData, int32_t fault) {
  HostSession& session = SessionOf(hostData);
  session.link_->SetLinkFault(fault);
  // A cleared fault counts as a finished login: a prompt without a line end would otherwise leave
  // MidLine() true, and a quiet link would never give a pass boundary.
  if (fault == 0) session.NoteLoggedIn();
  return 0;
}

static int32_t SMDR_SLOT GetLinkStateSlot(void* hostData) {
  HostSession& session = SessionOf(hostData);
  const int32_t state = session.link_->LinkState();
  // Compared after LinkState(), so that a connection change made during that call is noticed at
  // once.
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
                         std::vector<CallSink*> sinks, int rawFd)
    : settings_(std::move(settings)),
      link_(link),
      source_(source),
      sinks_(std::move(sinks)),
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
  // The link slots use link_ without a null check, so they are set only when there is a link;
  // otherwise they stay null.
  if (link_ != nullptr) {
    context_.WriteBytes = WriteBytesSlot;
    context_.SetLinkFault = SetLinkFaultSlot;
    context_.GetLinkState = GetLinkStateSlot;
    context_.CloseLink = CloseLinkSlot;
    context_.connectionKind = SMDR_CONNECTION_NETWORK;
  }
}

void HostSession::ForgetClosedConnection() {
  if (link_->connectionGeneration() == linkGeneration_) return;
  linkGeneration_ = link_->connectionGeneration();
  // Bytes of the old connection must not be joined to the first line of the new one: the rest of
  // the chunk is dropped and the line state starts afresh.
  next_ = end_;
  lastByte_ = '\n';
}

bool HostSession::MidLine() const { return lastByte_ != '\r' && lastByte_ != '\n'; }

// Needs count to be at least 1, as it reads both the last and the first byte. lastByte_ is taken
// from the chunk's end in advance, which is right by the time Refill looks at it, since the module
// has then read the whole chunk.
int32_t HostSession::DeliverFrom(const unsigned char* begin, size_t count, char* ch) {
  next_ = begin;
  end_ = begin + count;
  lastByte_ = end_[-1];
  *ch = static_cast<char>(*next_++);
  return SMDR_IO_OK;
}

// Carries on after short writes and interruptions. Any other failure is only logged: the rest of
// this chunk is missing from the capture, but collecting goes on.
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
  // Only a quiet source in the middle of a line comes round again, and each round asks about a
  // stop first, so waiting for the rest of a line can still be ended.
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
        bytesRead_ += got;
        // The login dialogue is no SMDR output, and a PBX that echoes
        // would put the password into the capture.
        if (rawFd_ >= 0 && (link_ == nullptr || !link_->AwaitingLogin())) {
          AppendRaw(rawFd_, buffer_.data(), got);
        }
        Progress().Update(bytesRead_, callsHandedOver_);
        return DeliverFrom(buffer_.data(), got, ch);
      case FillResult::kQuiet:
        if (MidLine()) continue;
        return 1;
      case FillResult::kBroken:
        lastByte_ = '\n';  // the module forgets the partial line as well
        return 1;
      case FillResult::kStopped:
        return SMDR_IO_STOP;
      case FillResult::kEndOfInput:
        // When the input ends in a part line, the CR and LF go to the module first and the end is
        // reported by the next Refill, through this flag. The two added bytes are not counted in
        // bytesRead_.
        inputEnded_ = true;
        if (MidLine() && bytesRead_ > 0) {
          return DeliverFrom(kClosingLineEnd, sizeof kClosingLineEnd, ch);
        }
        RequestStop(StopReason::kEndOfInput);
        return SMDR_IO_STOP;
    }
    return 1;
  }
}

bool HostSession::CommitPending() {
  // Flushed ahead of the error check, so log lines get out even after storage has failed.
  Log().Flush();
  if (!storageError_.empty()) return false;
  for (CallSink* sink : sinks_) {
    // Sinks commit one after another, not as a unit: when the second fails, the first has already
    // committed.
    if (sink->Commit()) continue;
    storageError_ = sink->error();
    Log().Host(LogLevel::kError, storageError_ + "; stopping");
    RequestStop(StopReason::kFailure);
    return false;
  }
  return true;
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
  // A failing sink ends the loop: sinks before it have accepted the row, those after it never see
  // it.
  for (CallSink* sink : sinks_) {
    if (sink->Write(row)) continue;
    storageError_ = sink->error();
    Log().Host(LogLevel::kError, storageError_ + "; stopping");
    RequestStop(StopReason::kFailure);
    return;
  }
  // Reached only when every sink has accepted the row, so the link is not told of a call that
  // failed to store.
  if (link_ != nullptr) link_->NoteCallStored();
  Progress().Update(bytesRead_, callsHandedOver_);
}

}  // namespace smdr::host
