/*
 * Connects the module's slots to a HostSession: each slot that needs the session gets it back from
 * hostData and passes the call on to it, its link or the log. The constructor enters these
 * functions in context_. Input comes in chunks that ReadCharSlot hands out byte by byte and Refill
 * renews; calls go to Store, and log lines to Log() and then to the session's counts.
 */
#include "session/host_session.h"

#include <algorithm>
#include <cstring>

#include "session/log_sink.h"
#include "session/module_line_english.h"
#include "session/stop_signal.h"
#include "store/write_behind.h"

namespace smdr::host {

inline constexpr size_t kChunkSize = 64 * 1024;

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
  // Both pointers start out null, so the first read goes to Refill, as does any read once the
  // chunk is used up.
  if (session.next_ != session.end_) [[likely]] {
    *ch = static_cast<char>(*session.next_++);
    return SMDR_IO_OK;
  }
  return session.Refill(ch);
}

static int32_t SMDR_SLOT WriteBytesSlot(void* hostData, const char* bytes, int32_t count) {
  HostSession& session = SessionOf(hostData);
  // Stops at the first byte the link refuses and returns that result; the bytes before it have
  // already been passed on.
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
  // The kind moves from first to sixth place here. The module gets 0 whatever Store came to; a
  // storage failure shows in storageError() instead.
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
  // The kind comes back even for a line the log does not show, so the counts do not depend on
  // verbosity.
  const ModuleLineKind kind = Log().Module(*timestamp, text);
  // A call line, stored or not, shows that the session after a login
  // carries SMDR output.
  if (session.link_ != nullptr && IsCallLine(kind)) session.link_->NoteCallData();
  session.NoteModuleLine(text, kind);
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
  // Bytes still buffered from a connection since closed must go, or ReadCharSlot would hand them
  // out as if they were new.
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
                         std::vector<CallSink*> sinks, SqliteStore* store, RawCapture* raw)
    : settings_(std::move(settings)),
      link_(link),
      source_(source),
      sinks_(std::move(sinks)),
      store_(store),
      raw_(raw),
      sourceName_(source.Name()),
      buffer_(kChunkSize) {
  if (settings_.described) dropped_.KeepEveryLineWithDigits();
  // The slots find the session by this address, so it must not move while the module uses the
  // context.
  context_.hostData = this;
  context_.GetVersionSetting = GetVersionSettingSlot;
  context_.GetParameterSetting = GetParameterSettingSlot;
  context_.ReadChar = ReadCharSlot;
  context_.IsStopRequested = IsStopRequestedSlot;
  context_.StoreCall = StoreCallSlot;
  context_.LogMessage = LogMessageSlot;
  context_.connectionKind = 0;
  // Without a network link these four slots stay null, as context_ is zero-initialised; that is
  // why they use link_ unchecked while LogMessageSlot tests it.
  if (link_ != nullptr) {
    context_.WriteBytes = WriteBytesSlot;
    context_.SetLinkFault = SetLinkFaultSlot;
    context_.GetLinkState = GetLinkStateSlot;
    context_.CloseLink = CloseLinkSlot;
    context_.connectionKind = SMDR_CONNECTION_NETWORK;
  }
}

// Defaulted here, where WriteBehind is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
HostSession::~HostSession() = default;

}  // namespace smdr::host
