// A host for the described-layouts module's own objects (linked with the
// fake clock): it feeds bytes, counts the lines it has handed over, and keeps
// every call with the number of the line that completed it, every refused
// line with its reason, and every log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "smdr/driver_abi.h"

namespace smdr::test {

struct HandedCall {
  int line = 0;
  int32_t callKind = 0;
  alignas(8) DateTimeValue callDate{};
  alignas(8) DateTimeValue callStart{};
  alignas(8) DateTimeSpan duration{};
  std::string extension;
  std::string dialled;
  int32_t pulses = 0;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  // From the further-fields line right before the call's own line.
  std::string trunk, caller, account;
};

struct RefusedLine {
  int line = 0;
  std::string reason;  // date, time or duration
  std::string log;
};

class ModuleHost {
 public:
  std::string versionSetting;
  std::string parameterSetting;
  int32_t connectionKind = 0;
  std::string input;
  // When set, the read of this byte (0-based) fails once with 1 first.
  int failReadAt = -1;

  // Runs the module once over `input`; after its last byte reads answer -99.
  int32_t Run();

  std::vector<std::string> logs;
  std::vector<HandedCall> calls;
  std::vector<RefusedLine> refused;
  std::vector<std::string> order;  // "log" and "store", in the order they came
  int stopQuestions = 0;

 private:
  static int32_t SMDR_SLOT Setting(void* hostData, char* buffer, int32_t capacity, bool version);
  static int32_t SMDR_SLOT Version(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT Parameter(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT ReadChar(void* hostData, char* ch);
  static int32_t SMDR_SLOT IsStopRequested(void* hostData);
  static int32_t SMDR_SLOT StoreCall(void* hostData, int32_t callKind, const DateTimeValue* callDate,
                                     const DateTimeValue* callStart, const DateTimeSpan* duration,
                                     const char* extension, int32_t pulses, int32_t reserved1, int32_t reserved2,
                                     const char* dialedNumber);
  static int32_t SMDR_SLOT LogMessage(void* hostData, const DateTimeValue* timestamp, const char* text);
  int CurrentLine() const;

  size_t position_ = 0;
  int lineEnds_ = 0;
  bool lastWasLoneLineEnd_ = false;
  bool lastReadFailed_ = false;
  char lastChar_ = 0;
  std::string pendingTrunk_, pendingCaller_, pendingAccount_;
};

// Reads the length-prefixed further-fields line; false for any other line.
bool ReadFurtherFields(const std::string& line, std::string& trunk, std::string& caller, std::string& account);

}  // namespace smdr::test
