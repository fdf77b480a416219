#include "fake_host.h"

#include <cstring>

namespace smdr::test {

const char* SlotName(Slot slot) {
  switch (slot) {
    case Slot::kGetVersionSetting: return "GetVersionSetting";
    case Slot::kGetParameterSetting: return "GetParameterSetting";
    case Slot::kReadChar: return "ReadChar";
    case Slot::kWriteBytes: return "WriteBytes";
    case Slot::kIsStopRequested: return "IsStopRequested";
    case Slot::kStoreCall: return "StoreCall";
    case Slot::kLogMessage: return "LogMessage";
    case Slot::kSetLinkFault: return "SetLinkFault";
    case Slot::kGetLinkState: return "GetLinkState";
    case Slot::kCloseLink: return "CloseLink";
  }
  return "?";
}

static FakeHost& HostOf(void* hostData) { return *static_cast<FakeHost*>(hostData); }

static SlotCall CallOf(Slot slot) {
  SlotCall call;
  call.slot = slot;
  return call;
}

FakeHost::FakeHost() {
  context_.hostData = this;
  context_.GetVersionSetting = &FakeHost::GetVersionSetting;
  context_.GetParameterSetting = &FakeHost::GetParameterSetting;
  context_.ReadChar = &FakeHost::ReadChar;
  context_.WriteBytes = &FakeHost::WriteBytes;
  context_.IsStopRequested = &FakeHost::IsStopRequested;
  context_.StoreCall = &FakeHost::StoreCall;
  context_.LogMessage = &FakeHost::LogMessage;
  context_.SetLinkFault = &FakeHost::SetLinkFault;
  context_.GetLinkState = &FakeHost::GetLinkState;
  context_.CloseLink = &FakeHost::CloseLink;
  context_.connectionKind = 0;
}

void FakeHost::Feed(const std::string& bytes) {
  for (char c : bytes) reads_.push_back(ReadStep{true, c, SMDR_IO_OK});
}

void FakeHost::FeedReadResult(int32_t result) { reads_.push_back(ReadStep{false, 0, result}); }

int32_t FakeHost::Next(std::deque<int32_t>& answers, int32_t fallback) {
  if (answers.empty()) return fallback;
  const int32_t answer = answers.front();
  answers.pop_front();
  return answer;
}

static int32_t CopySetting(const std::string& setting, char* buffer, int32_t capacity) {
  const std::size_t length =
      setting.size() < static_cast<std::size_t>(capacity) ? setting.size() : capacity;
  std::memcpy(buffer, setting.data(), length);
  buffer[length] = '\0';
  return 0;
}

int32_t SMDR_SLOT FakeHost::GetVersionSetting(void* hostData, char* buffer, int32_t capacity) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kGetVersionSetting);
  call.argument = capacity;
  host.calls.push_back(call);
  return CopySetting(host.versionSetting, buffer, capacity);
}

int32_t SMDR_SLOT FakeHost::GetParameterSetting(void* hostData, char* buffer, int32_t capacity) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kGetParameterSetting);
  call.argument = capacity;
  host.calls.push_back(call);
  return CopySetting(host.parameterSetting, buffer, capacity);
}

int32_t SMDR_SLOT FakeHost::ReadChar(void* hostData, char* ch) {
  FakeHost& host = HostOf(hostData);
  ++host.readsServed;
  SlotCall call = CallOf(Slot::kReadChar);
  if (host.reads_.empty()) {
    call.result = host.endOfInput;
  } else {
    const ReadStep step = host.reads_.front();
    host.reads_.pop_front();
    call.result = step.isByte ? SMDR_IO_OK : step.result;
    if (step.isByte) {
      *ch = step.byte;
      call.text.assign(1, step.byte);
    }
  }
  if (host.recordReads) host.calls.push_back(call);
  return call.result;
}

int32_t SMDR_SLOT FakeHost::WriteBytes(void* hostData, const char* bytes, int32_t count) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kWriteBytes);
  call.text.assign(bytes, static_cast<std::size_t>(count));
  call.argument = count;
  call.result = Next(host.writeResults, host.writeDefault);
  host.calls.push_back(call);
  return call.result;
}

int32_t SMDR_SLOT FakeHost::IsStopRequested(void* hostData) {
  FakeHost& host = HostOf(hostData);
  if (host.onStopQuestion) host.onStopQuestion(host);
  SlotCall call = CallOf(Slot::kIsStopRequested);
  call.result = Next(host.stopAnswers, host.stopDefault);
  host.calls.push_back(call);
  return call.result;
}

int32_t SMDR_SLOT FakeHost::StoreCall(void* hostData, int32_t callKind,
                                      const DateTimeValue* callDate,
                                      const DateTimeValue* callStart,
                                      const DateTimeSpan* duration, const char* extension,
                                      int32_t pulses, int32_t reserved1, int32_t reserved2,
                                      const char* dialedNumber) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kStoreCall);
  call.call = StoredCall{callKind, *callDate, *callStart, *duration, extension,
                         pulses,   reserved1, reserved2,  dialedNumber};
  host.calls.push_back(call);
  return 0;
}

int32_t SMDR_SLOT FakeHost::LogMessage(void* hostData, const DateTimeValue* timestamp,
                                       const char* text) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kLogMessage);
  call.timestamp = *timestamp;
  call.text = text;
  host.calls.push_back(call);
  return 0;
}

int32_t SMDR_SLOT FakeHost::SetLinkFault(void* hostData, int32_t fault) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kSetLinkFault);
  call.argument = fault;
  host.calls.push_back(call);
  return 0;
}

int32_t SMDR_SLOT FakeHost::GetLinkState(void* hostData) {
  FakeHost& host = HostOf(hostData);
  SlotCall call = CallOf(Slot::kGetLinkState);
  call.result = Next(host.linkStates, host.linkStateDefault);
  host.calls.push_back(call);
  return call.result;
}

int32_t SMDR_SLOT FakeHost::CloseLink(void* hostData) {
  HostOf(hostData).calls.push_back(CallOf(Slot::kCloseLink));
  return 0;
}

std::vector<StoredCall> FakeHost::StoredCalls() const {
  std::vector<StoredCall> stored;
  for (const SlotCall& call : calls) {
    if (call.slot == Slot::kStoreCall) stored.push_back(call.call);
  }
  return stored;
}

std::vector<std::string> FakeHost::LogTexts() const {
  std::vector<std::string> texts;
  for (const SlotCall& call : calls) {
    if (call.slot == Slot::kLogMessage) texts.push_back(call.text);
  }
  return texts;
}

std::vector<Slot> FakeHost::SlotOrder(bool withReads) const {
  std::vector<Slot> order;
  for (const SlotCall& call : calls) {
    if (withReads || call.slot != Slot::kReadChar) order.push_back(call.slot);
  }
  return order;
}

std::string FakeHost::WrittenBytes() const {
  std::string written;
  for (const SlotCall& call : calls) {
    if (call.slot == Slot::kWriteBytes && call.result == SMDR_IO_OK) written += call.text;
  }
  return written;
}

std::size_t FakeHost::CountOf(Slot slot) const {
  std::size_t count = 0;
  for (const SlotCall& call : calls) count += call.slot == slot ? 1 : 0;
  return count;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace smdr::test
