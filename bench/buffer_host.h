// The host of the benchmarks: ReadChar serves an in-memory buffer, one byte
// per call, and answers SMDR_IO_STOP at its end; every other slot only
// counts. The floor and every module figure read through this one slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "smdr/driver_abi.h"

namespace smdr::bench {

class BufferHost {
 public:
  // `bytes` must outlive the host. `versionSetting` names the layout.
  BufferHost(const std::string& bytes, const char* versionSetting);
  BufferHost(const BufferHost&) = delete;
  BufferHost& operator=(const BufferHost&) = delete;

  const HostContext& context() const { return context_; }

  // Serves the buffer again from its first byte.
  void Rewind() { position_ = 0; }
  std::size_t size() const { return size_; }

  std::uint64_t storedCalls = 0;
  std::uint64_t logLines = 0;

 private:
  static int32_t SMDR_SLOT ReadChar(void* hostData, char* ch);
  static int32_t SMDR_SLOT GetVersionSetting(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT GetParameterSetting(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT IsStopRequested(void* hostData);
  static int32_t SMDR_SLOT StoreCall(void* hostData, int32_t callKind,
                                     const DateTimeValue* callDate, const DateTimeValue* callStart,
                                     const DateTimeSpan* duration, const char* extension,
                                     int32_t pulses, int32_t reserved1, int32_t reserved2,
                                     const char* dialedNumber);
  static int32_t SMDR_SLOT LogMessage(void* hostData, const DateTimeValue* timestamp,
                                      const char* text);

  HostContext context_{};
  const char* data_;
  std::size_t size_;
  std::size_t position_ = 0;
  const char* versionSetting_;
};

}  // namespace smdr::bench
