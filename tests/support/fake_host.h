// A scripted call-accounting host. It fills a HostContext, serves reads,
// link states, write results and stop answers from scripts, and records
// every slot call with copies of its arguments, so that tests assert on the
// record (the way a mock CDR backend keeps every record it is handed).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "smdr/driver_abi.h"

namespace smdr::test {

enum class Slot {
  kGetVersionSetting,
  kGetParameterSetting,
  kReadChar,
  kWriteBytes,
  kIsStopRequested,
  kStoreCall,
  kLogMessage,
  kSetLinkFault,
  kGetLinkState,
  kCloseLink,
};

const char* SlotName(Slot slot);

struct StoredCall {
  int32_t callKind = 0;
  // The packed 12-byte values are kept 8-aligned here so tests may bind
  // references to their doubles.
  alignas(8) DateTimeValue callDate{};
  alignas(8) DateTimeValue callStart{};
  alignas(8) DateTimeSpan duration{};
  std::string extension;
  int32_t pulses = 0;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  std::string dialedNumber;
};

struct SlotCall {
  Slot slot = Slot::kReadChar;
  int32_t result = 0;       // what the fake answered
  std::string text;         // LogMessage text, the written byte, the byte read
  alignas(8) DateTimeValue timestamp{};  // LogMessage
  int32_t argument = 0;     // SetLinkFault's fault, WriteBytes' count, settings' capacity
  StoredCall call;          // StoreCall
};

class FakeHost {
 public:
  FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The context to hand to Run; it points back at this host.
  HostContext* context() { return &context_; }

  std::string versionSetting;
  std::string parameterSetting;

  // Reads: bytes and failure results are served in the order they were fed.
  // Once the script is used up every read answers `endOfInput`.
  void Feed(const std::string& bytes);
  void FeedReadResult(int32_t result);
  int32_t endOfInput = SMDR_IO_STOP;

  // Answers of IsStopRequested, GetLinkState and WriteBytes, in order; once
  // a queue is empty the default answers.
  std::deque<int32_t> stopAnswers;
  int32_t stopDefault = 0;
  std::deque<int32_t> linkStates;
  int32_t linkStateDefault = 2;
  std::deque<int32_t> writeResults;
  int32_t writeDefault = SMDR_IO_OK;

  // Called at every stop question before it is answered (a test may change
  // connectionKind there, as a host between passes would).
  std::function<void(FakeHost&)> onStopQuestion;

  // Reads are many; a long stream may leave them out of the record.
  bool recordReads = true;

  std::vector<SlotCall> calls;

  // Views of the record.
  std::vector<StoredCall> StoredCalls() const;
  std::vector<std::string> LogTexts() const;
  std::vector<Slot> SlotOrder(bool withReads = false) const;
  std::string WrittenBytes() const;
  std::size_t CountOf(Slot slot) const;
  std::size_t readsServed = 0;

 private:
  struct ReadStep {
    bool isByte;
    char byte;
    int32_t result;
  };
  static int32_t SMDR_SLOT GetVersionSetting(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT GetParameterSetting(void* hostData, char* buffer, int32_t capacity);
  static int32_t SMDR_SLOT ReadChar(void* hostData, char* ch);
  static int32_t SMDR_SLOT WriteBytes(void* hostData, const char* bytes, int32_t count);
  static int32_t SMDR_SLOT IsStopRequested(void* hostData);
  static int32_t SMDR_SLOT StoreCall(void* hostData, int32_t callKind,
                                     const DateTimeValue* callDate,
                                     const DateTimeValue* callStart,
                                     const DateTimeSpan* duration, const char* extension,
                                     int32_t pulses, int32_t reserved1, int32_t reserved2,
                                     const char* dialedNumber);
  static int32_t SMDR_SLOT LogMessage(void* hostData, const DateTimeValue* timestamp,
                                      const char* text);
  static int32_t SMDR_SLOT SetLinkFault(void* hostData, int32_t fault);
  static int32_t SMDR_SLOT GetLinkState(void* hostData);
  static int32_t SMDR_SLOT CloseLink(void* hostData);

  static int32_t Next(std::deque<int32_t>& answers, int32_t fallback);

  HostContext context_{};
  std::deque<ReadStep> reads_;
};

// Readable expectations: the text of a Windows-1250 log line with its
// Croatian letters spelt out, for failure messages.
std::string Printable(const std::string& bytes);

}  // namespace smdr::test
