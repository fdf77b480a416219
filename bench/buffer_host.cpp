/*
 * Serves a fixed run of bytes to a module through a table of C callbacks. The constructor puts the
 * object's own address in the context, and the callbacks that need state cast that pointer back.
 * Reads move one position forward, while calls and log lines are only tallied.
 */
#include "buffer_host.h"

#include <cstring>

namespace smdr::bench {

BufferHost::BufferHost(const std::string& bytes, const char* versionSetting)
    : data_(bytes.data()), size_(bytes.size()), versionSetting_(versionSetting) {
  context_.hostData = this;
  context_.GetVersionSetting = GetVersionSetting;
  context_.GetParameterSetting = GetParameterSetting;
  context_.ReadChar = ReadChar;
  context_.IsStopRequested = IsStopRequested;
  context_.StoreCall = StoreCall;
  context_.LogMessage = LogMessage;
  context_.connectionKind = 0;
}

int32_t BufferHost::ReadChar(void* hostData, char* ch) {
  BufferHost& host = *static_cast<BufferHost*>(hostData);
  // The position stays at the end, so further reads stop too until Rewind. An empty buffer stops
  // at once.
  if (host.position_ == host.size_) return SMDR_IO_STOP;
  *ch = host.data_[host.position_++];
  return SMDR_IO_OK;
}

int32_t BufferHost::GetVersionSetting(void* hostData, char* buffer, int32_t capacity) {
  const BufferHost& host = *static_cast<const BufferHost*>(hostData);
  std::strncpy(buffer, host.versionSetting_, static_cast<std::size_t>(capacity));
  return 0;
}

int32_t BufferHost::GetParameterSetting(void*, char* buffer, int32_t) {
  buffer[0] = '\0';  // strip no zeros
  return 0;
}

int32_t BufferHost::IsStopRequested(void*) { return 0; }

int32_t BufferHost::StoreCall(void* hostData, int32_t, const DateTimeValue*, const DateTimeValue*,
                              const DateTimeSpan*, const char*, int32_t, int32_t, int32_t,
                              const char*) {
  // Rewind leaves this total alone, so one pass's count is the difference across it.
  ++static_cast<BufferHost*>(hostData)->storedCalls;
  return 0;
}

int32_t BufferHost::LogMessage(void* hostData, const DateTimeValue*, const char*) {
  ++static_cast<BufferHost*>(hostData)->logLines;
  return 0;
}

}  // namespace smdr::bench
