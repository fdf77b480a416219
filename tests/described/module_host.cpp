/*
 * Plays the host's side of the module's contract: Run hands the module a context of static slots,
 * and each slot finds its ModuleHost again through hostData. ReadChar feeds the input and keeps
 * the line-end state from which CurrentLine numbers calls and refusals. LogMessage parks trunk,
 * caller and account until the next StoreCall takes them. Run resets none of this state, so a
 * second run on the same object would go on where the first one ended.
 */
#include "module_host.h"

#include <cstring>

extern "C" int32_t SMDR_RUN_CALL Run(const HostContext* context);

namespace smdr::test {

static ModuleHost& HostOf(void* hostData) { return *static_cast<ModuleHost*>(hostData); }

int32_t SMDR_SLOT ModuleHost::Setting(void* hostData, char* buffer, int32_t capacity, bool version) {
  const std::string& text = version ? HostOf(hostData).versionSetting : HostOf(hostData).parameterSetting;
  // The capacity counts the text without its terminator: a longer text is cut to capacity bytes
  // and the zero goes right after them, at buffer[capacity].
  const size_t count = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return 0;
}

int32_t SMDR_SLOT ModuleHost::Version(void* hostData, char* buffer, int32_t capacity) {
  return Setting(hostData, buffer, capacity, true);
}

int32_t SMDR_SLOT ModuleHost::Parameter(void* hostData, char* buffer, int32_t capacity) {
  return Setting(hostData, buffer, capacity, false);
}

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

int32_t SMDR_SLOT ModuleHost::ReadChar(void* hostData, char* ch) {
  ModuleHost& host = HostOf(hostData);
  if (host.failReadAt >= 0 && host.position_ == static_cast<size_t>(host.failReadAt)) {
    // Disarmed before returning and without moving position_, so the next read delivers this same
    // byte and none is lost.
    host.failReadAt = -1;
    host.lastReadFailed_ = true;
    return 1;
  }
  // CurrentLine needs this. After "A\n" at the end of the input the read ahead fails, so the one
  // line end counted belongs to the line being handed over and must not be subtracted.
  host.lastReadFailed_ = host.position_ >= host.input.size();
  if (host.lastReadFailed_) return SMDR_IO_STOP;
  const char c = host.input[host.position_++];
  *ch = c;
  // The partner of a CR LF or LF CR pair ends no further line.
  const bool partner = host.lastWasLoneLineEnd_ && IsLineEnd(c) && c != host.lastChar_;
  // For CR LF CR LF the count goes 1, 1, 2, 2. For LF LF it goes 1, 2, because a repeat of the
  // same character is a line end of its own.
  if (IsLineEnd(c) && !partner) {
    ++host.lineEnds_;
    host.lastWasLoneLineEnd_ = true;
  } else {
    host.lastWasLoneLineEnd_ = false;
  }
  host.lastChar_ = c;
  return SMDR_IO_OK;
}

// The module reads the character after a line end before it hands the line
// over; when that character is itself a line end, it ends the next line.
int ModuleHost::CurrentLine() const { return lineEnds_ - (lastWasLoneLineEnd_ && !lastReadFailed_ ? 1 : 0); }

int32_t SMDR_SLOT ModuleHost::IsStopRequested(void* hostData) {
  ++HostOf(hostData).stopQuestions;
  return 0;
}

int32_t SMDR_SLOT ModuleHost::StoreCall(void* hostData, int32_t callKind, const DateTimeValue* callDate,
                                        const DateTimeValue* callStart, const DateTimeSpan* duration,
                                        const char* extension, int32_t pulses, int32_t reserved1, int32_t reserved2,
                                        const char* dialedNumber) {
  ModuleHost& host = HostOf(hostData);
  HandedCall call;
  call.line = host.CurrentLine();
  call.callKind = callKind;
  call.callDate = *callDate;
  call.callStart = *callStart;
  call.duration = *duration;
  call.extension = extension;
  call.dialled = dialedNumber;
  call.pulses = pulses;
  call.reserved1 = reserved1;
  call.reserved2 = reserved2;
  call.trunk = std::move(host.pendingTrunk_);
  call.caller = std::move(host.pendingCaller_);
  call.account = std::move(host.pendingAccount_);
  // A moved-from string has no specified content, so each is cleared; otherwise a call without a
  // further-fields line could show the values of the call before it.
  host.pendingTrunk_.clear();
  host.pendingCaller_.clear();
  host.pendingAccount_.clear();
  host.calls.push_back(std::move(call));
  host.order.push_back("store");
  return 0;
}

// Tells refusals from other log texts by a fixed fragment. The duration fragment has no bracket,
// as the module's text prints none there: "trajanjem 00:12:61)".
static const char* ReasonOf(const std::string& text) {
  if (text.find("s pogre\x9Anim datumom (") != std::string::npos) return "date";
  if (text.find("s pogre\x9Anim vremenom (") != std::string::npos) return "time";
  if (text.find("s pogre\x9Anim trajanjem ") != std::string::npos) return "duration";
  return nullptr;
}

int32_t SMDR_SLOT ModuleHost::LogMessage(void* hostData, const DateTimeValue*, const char* text) {
  ModuleHost& host = HostOf(hostData);
  host.logs.emplace_back(text);
  host.order.push_back("log");
  // A text of any other form leaves the pending fields alone, so the call's own log line, which
  // comes between the further fields and StoreCall, does not wipe them.
  ReadFurtherFields(text, host.pendingTrunk_, host.pendingCaller_, host.pendingAccount_);
  if (const char* reason = ReasonOf(text)) host.refused.push_back({host.CurrentLine(), reason, text});
  return 0;
}

int32_t ModuleHost::Run() {
  HostContext context{};
  context.hostData = this;
  context.GetVersionSetting = Version;
  context.GetParameterSetting = Parameter;
  context.ReadChar = ReadChar;
  context.IsStopRequested = IsStopRequested;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
  context.connectionKind = connectionKind;
  return ::Run(&context);
}

// "N:TEXT" where N counts the bytes of TEXT.
static bool ReadCounted(const std::string& line, size_t& at, std::string& text) {
  size_t count = 0;
  const size_t digitsFrom = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') count = count * 10 + (line[at++] - '0');
  // The count says where the text ends, so a text may itself hold ", konto ". "3:T01" gives T01
  // and moves at by 5; "0:" is a valid empty text, but ":" without a digit is refused.
  if (at == digitsFrom || at >= line.size() || line[at] != ':' || at + 1 + count > line.size()) return false;
  text = line.substr(at + 1, count);
  at += 1 + count;
  return true;
}

// Moves at past the fixed text on a match and leaves it in place otherwise. A line that ends too
// early compares unequal.
static bool Skip(const std::string& line, size_t& at, const char* fixed) {
  const size_t length = std::strlen(fixed);
  if (line.compare(at, length, fixed) != 0) return false;
  at += length;
  return true;
}

bool ReadFurtherFields(const std::string& line, std::string& trunk, std::string& caller, std::string& account) {
  size_t at = 0;
  // Read into locals first, so the caller's strings change together or not at all. Bytes left over
  // after the account also refuse the line.
  std::string t, c, a;
  if (!(Skip(line, at, "Dodatni podaci - vod ") && ReadCounted(line, at, t) && Skip(line, at, ", pozivatelj ") &&
        ReadCounted(line, at, c) && Skip(line, at, ", konto ") && ReadCounted(line, at, a) && at == line.size())) {
    return false;
  }
  trunk = t;
  caller = c;
  account = a;
  return true;
}

}  // namespace smdr::test
