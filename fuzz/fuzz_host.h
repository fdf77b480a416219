// A lean host for the fuzz targets. It serves a script (settings, the PBX's
// output with failed reads between its bytes, link states, write results, a
// stop) and checks the module's contract on every slot call, aborting with
// the broken rule's name: what a fuzzer finds is a wrong answer, not only a
// crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smdr/driver_abi.h"

namespace smdr::fuzz {

// A failure answered instead of the slot call at `position`: for reads the
// index of the stream byte it comes before, for writes the index of the write.
struct ScriptedResult {
  std::size_t position;
  int32_t result;
};

// GetLinkState answers `state` for `count` calls in a row.
struct LinkRun {
  int32_t state;
  int count;
};

[[noreturn]] void Violation(const char* rule);

class FuzzHost {
 public:
  explicit FuzzHost(bool network);
  FuzzHost(const FuzzHost&) = delete;
  FuzzHost& operator=(const FuzzHost&) = delete;

  const HostContext* context() const { return &context_; }

  // The script; set before Run.
  std::string versionSetting;
  std::string parameterSetting;
  std::string stream;                          // the PBX's output
  std::vector<ScriptedResult> readFailures;    // ordered by position
  std::vector<ScriptedResult> writeFailures;   // ordered by position
  std::vector<LinkRun> linkRuns;               // then every answer is healthy
  std::size_t stopAtQuestion = 0;              // 0: never; else answer 1 from this one on

  // Checks what can only be judged once Run has returned.
  void CheckAfterRun(int32_t runResult) const;

 private:
  enum class Event {
    kNone,
    kRead,
    kWrite,
    kWriteFailed,
    kStopQuestion,
    kStore,
    kAcceptedLine,
    kNotStoredLine,
    kOtherLog,
    kLostLine,
    kLoginFailedLine,
    kLoggedInLine,
    kLinkState,
    kCloseLink,
    kFault,
  };

  static FuzzHost& Of(void* hostData) { return *static_cast<FuzzHost*>(hostData); }
  void Enter(Event event);
  void OnLog(const char* text);
  void OnStore(const DateTimeValue& date, const DateTimeValue& start, const DateTimeSpan& duration,
               const char* extension, const char* dialed) const;
  std::size_t StopQuestionLimit() const;
  std::string EffectiveSetting(const std::string& setting) const;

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

  HostContext context_{};
  bool network_;

  // Progress through the script.
  std::size_t streamPosition_ = 0;
  std::size_t nextReadFailure_ = 0;
  std::size_t writes_ = 0;
  std::size_t nextWriteFailure_ = 0;
  std::size_t linkRun_ = 0;
  int linkRunUsed_ = 0;
  std::size_t stopQuestions_ = 0;
  std::size_t stopsAnswered_ = 0;
  bool stopReadServed_ = false;
  std::size_t readsAfterStop_ = 0;
  std::size_t callsAfterStop_ = 0;
  std::size_t settingsRead_ = 0;

  // What the module has done so far.
  Event previous_ = Event::kNone;
  Event beforePrevious_ = Event::kNone;
  std::size_t logLines_ = 0;
  std::size_t lineEndsRead_ = 0;
  std::size_t checkLines_ = 0;
  std::size_t acceptedLines_ = 0;
  std::size_t stores_ = 0;
  std::size_t failedWrites_ = 0, failedWriteLines_ = 0;
  int32_t lastLinkAnswer_ = 2;
  bool loggedInPending_ = false;  // logged in; the next pass must close first
  // The login in progress: its prompt lines and how far its dialogue was written.
  bool inLogin_ = false;
  std::size_t loginsDone_ = 0;
  int waitLines_ = 0;
  std::string dialogue_;
  std::size_t dialogueWritten_ = 0;
  bool dialogueFailed_ = false;
};

}  // namespace smdr::fuzz
