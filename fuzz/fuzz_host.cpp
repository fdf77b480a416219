/*
 * Answers the module's slot calls from a script and aborts at the first one that breaks the
 * contract. Each slot finds its FuzzHost through hostData, tests the call against the recent
 * events and counters, and records its own event through Enter; the two setting slots only advance
 * settingsRead_. Log lines serve as the module's announcements: OnLog recognises their text and
 * moves the login state that the read and write slots then test. The script has to be filled in
 * before Run, and CheckAfterRun compares the totals afterwards. Nothing resets the progress, so
 * one object serves one Run.
 */
#include "fuzz_host.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace smdr::fuzz {

// Day counts (since 30 December 1899) of 1 January 1950 and 1 January 2050:
// the two-digit years of a call line reach no further.
static constexpr double kFirstCallDay = 18264;
static constexpr double kDayAfterLastCallDay = 54789;
static constexpr double kLongestDurationSeconds = 99 * 3600 + 59 * 60 + 59;
static constexpr std::size_t kLongestField = 32;
// Answered once the scripted link runs are used up. It differs from -1, 0 and 1, the states OnLog
// ties to a lost link, a login and a restored link.
static constexpr int32_t kHealthyLink = 2;

void Violation(const char* rule) {
  std::fprintf(stderr, "module contract broken: %s\n", rule);
  std::abort();
}

static void Require(bool holds, const char* rule) {
  if (!holds) Violation(rule);
}

static bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Times are fractions of a day held in doubles, so wholeness is judged within a millionth of a
// unit: 08:03 is 483/1440, and scaled by 1440 it may miss 483 by a rounding error. NaN and
// infinity fail, because their difference compares false.
static bool IsWhole(double value, double scale) {
  const double scaled = value * scale;
  return std::fabs(scaled - std::round(scaled)) < 1e-6;
}

static void CheckCallText(const char* text) {
  Require(std::strlen(text) <= kLongestField, "a call text is longer than 32 characters");
  for (const char* c = text; *c != '\0'; ++c) {
    // Plain char may be signed; without the cast a byte such as 0x9A would compare as negative. An
    // empty text never enters the loop and passes.
    const auto byte = static_cast<unsigned char>(*c);
    Require(byte >= 0x21 && byte <= 0x7F, "a call text holds a blank or a byte above 0x7F");
  }
}

// The slots are static and get this object back through hostData, which is why the class cannot be
// copied. The network slots are filled in on a plain link too, so that calling one there ends with
// a named rule instead of a null call.
FuzzHost::FuzzHost(bool network) : network_(network) {
  context_.hostData = this;
  context_.GetVersionSetting = &FuzzHost::GetVersionSetting;
  context_.GetParameterSetting = &FuzzHost::GetParameterSetting;
  context_.ReadChar = &FuzzHost::ReadChar;
  context_.WriteBytes = &FuzzHost::WriteBytes;
  context_.IsStopRequested = &FuzzHost::IsStopRequested;
  context_.StoreCall = &FuzzHost::StoreCall;
  context_.LogMessage = &FuzzHost::LogMessage;
  context_.SetLinkFault = &FuzzHost::SetLinkFault;
  context_.GetLinkState = &FuzzHost::GetLinkState;
  context_.CloseLink = &FuzzHost::CloseLink;
  context_.connectionKind = network ? SMDR_CONNECTION_NETWORK : 0;
}

// The setting as the module sees it: cut at 255 bytes and at a NUL.
std::string FuzzHost::EffectiveSetting(const std::string& setting) const {
  const std::string cut = setting.substr(0, 255);
  return cut.substr(0, cut.find('\0'));
}

// Bounds a Run that keeps looping without using up its script. Ten stream bytes, one read failure
// and a link run of 3 allow 64 + 8 * 14 = 176 questions.
std::size_t FuzzHost::StopQuestionLimit() const {
  std::size_t linkAnswers = 0;
  for (const LinkRun& run : linkRuns) linkAnswers += static_cast<std::size_t>(run.count);
  return 64 + 8 * (stream.size() + readFailures.size() + writeFailures.size() + linkAnswers);
}

// Shifts the two-event history, so a slot that depends on what came before must test previous_
// before calling this. The read that first answers stop enters before stopReadServed_ is set and
// is therefore not counted among the five calls.
void FuzzHost::Enter(Event event) {
  // After a -99 on a plain link only the line it completed may still be
  // checked: its log lines, its hand-over, the stop question and one more read.
  if (stopReadServed_ && !network_) {
    Require(++callsAfterStop_ <= 5, "Run goes on after -99 on a plain link");
  }
  Require(settingsRead_ == 2, "a slot was called before both settings");
  beforePrevious_ = previous_;
  previous_ = event;
}

// The capacity leaves out the terminator: a setting of 255 bytes or more puts its NUL at
// buffer[255], so the buffer needs 256 bytes. An embedded NUL is copied as it is, and
// EffectiveSetting allows for that.
static int32_t CopySetting(const std::string& setting, char* buffer, int32_t capacity) {
  Require(capacity == 255, "a setting's capacity is not 255");
  const std::size_t length = setting.size() < 255 ? setting.size() : 255;
  std::memcpy(buffer, setting.data(), length);
  buffer[length] = '\0';
  return 0;
}

int32_t SMDR_SLOT FuzzHost::GetParameterSetting(void* hostData, char* buffer, int32_t capacity) {
  FuzzHost& host = Of(hostData);
  Require(host.settingsRead_ == 0, "the parameter setting is not read first, once");
  ++host.settingsRead_;
  return CopySetting(host.parameterSetting, buffer, capacity);
}

int32_t SMDR_SLOT FuzzHost::GetVersionSetting(void* hostData, char* buffer, int32_t capacity) {
  FuzzHost& host = Of(hostData);
  Require(host.settingsRead_ == 1, "the version setting is not read second, once");
  ++host.settingsRead_;
  return CopySetting(host.versionSetting, buffer, capacity);
}

int32_t SMDR_SLOT FuzzHost::ReadChar(void* hostData, char* ch) {
  FuzzHost& host = Of(hostData);
  if (host.inLogin_) {
    // Enter makes this read the previous event, so each login read needs a fresh GetLinkState
    // before it.
    Require(host.previous_ == Event::kLinkState, "a login read without asking the link state");
    Require(host.lastLinkAnswer_ == 0, "a login read after the link state changed");
  }
  host.Enter(Event::kRead);
  // A host that wants Run to end keeps answering -99.
  if (host.stopReadServed_) {
    Require(++host.readsAfterStop_ <= (host.network_ ? 3u : 1u),
            "the module reads on after the host said stop");
    return SMDR_IO_STOP;
  }
  // A failure at position 3 is served after bytes 0 to 2 and before byte 3, and uses up no stream
  // byte. Entries with the same position are served one after another. The list must be ordered,
  // since only the next entry is looked at.
  if (host.nextReadFailure_ < host.readFailures.size() &&
      host.readFailures[host.nextReadFailure_].position <= host.streamPosition_) {
    const int32_t result = host.readFailures[host.nextReadFailure_++].result;
    host.stopReadServed_ = host.stopReadServed_ || result == SMDR_IO_STOP;
    return result;
  }
  if (host.streamPosition_ < host.stream.size()) {
    *ch = host.stream[host.streamPosition_++];
    // CR and LF each count, so a CRLF pair adds two. The count is an upper bound for the checked
    // calls, not the number of lines.
    if (*ch == '\r' || *ch == '\n') ++host.lineEndsRead_;
    return SMDR_IO_OK;
  }
  // The end of the script is the host stopping.
  host.stopReadServed_ = true;
  return SMDR_IO_STOP;
}

int32_t SMDR_SLOT FuzzHost::WriteBytes(void* hostData, const char* bytes, int32_t count) {
  FuzzHost& host = Of(hostData);
  Require(host.network_, "WriteBytes on a plain link");
  Require(count == 1, "a write of other than one byte");
  Require(host.inLogin_, "a write outside a login");
  Require(!host.dialogueFailed_, "a write after a failed write of the same login");
  // Each answer goes out only once its prompt has been waited for.
  static constexpr std::size_t kWrittenBeforeWait[] = {0, 3, 9};
  // The bounds follow the dialogue's layout: 3 bytes for the blank and its CRLF, then 6 for the
  // name and its CRLF, making 9. After the third wait line the rest may go out. The check below
  // also keeps the index inside dialogue_.
  const std::size_t allowed = host.waitLines_ < 3
                                  ? kWrittenBeforeWait[host.waitLines_]
                                  : host.dialogue_.size();
  Require(host.dialogueWritten_ < allowed, "an answer was written before its prompt");
  Require(bytes[0] == host.dialogue_[host.dialogueWritten_],
          "a written byte is not the login dialogue's next");
  ++host.dialogueWritten_;

  int32_t result = SMDR_IO_OK;
  // writes_ counts across logins, so a position names a write of the whole Run and not one within
  // the current login.
  if (host.nextWriteFailure_ < host.writeFailures.size() &&
      host.writeFailures[host.nextWriteFailure_].position <= host.writes_) {
    result = host.writeFailures[host.nextWriteFailure_++].result;
  }
  ++host.writes_;
  host.dialogueFailed_ = result != SMDR_IO_OK;
  // A stop answer ends the dialogue like a failure, but it is no failed send and so calls for no
  // 'sending failed' line.
  const bool failed = result != SMDR_IO_OK && result != SMDR_IO_STOP;
  host.failedWrites_ += failed ? 1 : 0;
  host.Enter(failed ? Event::kWriteFailed : Event::kWrite);
  return result;
}

int32_t SMDR_SLOT FuzzHost::IsStopRequested(void* hostData) {
  FuzzHost& host = Of(hostData);
  host.Enter(Event::kStopQuestion);
  ++host.stopQuestions_;
  Require(host.stopQuestions_ <= host.StopQuestionLimit(),
          "Run goes on beyond the passes its input explains");
  // Questions count from 1: with stopAtQuestion 3 the first two get 0, and the third and later
  // ones get 1.
  if (host.stopAtQuestion == 0 || host.stopQuestions_ < host.stopAtQuestion) return 0;
  ++host.stopsAnswered_;
  // A stop inside a login ends the login; the main loop's question ends Run.
  Require(host.stopsAnswered_ <= (host.network_ ? 2u : 1u), "Run goes on after a stop answer");
  return 1;
}

void FuzzHost::OnStore(const DateTimeValue& date, const DateTimeValue& start,
                       const DateTimeSpan& duration, const char* extension,
                       const char* dialed) const {
  Require(date.status == 0 && start.status == 0 && duration.status == 0,
          "a stored value is not valid");
  Require(IsWhole(date.value, 1), "the call date is not at midnight");
  Require(date.value >= kFirstCallDay && date.value < kDayAfterLastCallDay,
          "the call date is outside 1950 to 2049");
  // The exact comparison also demands a date that is precisely whole, without the tolerance
  // IsWhole grants.
  Require(std::floor(start.value) == date.value, "the call start is not on the call date");
  Require(IsWhole(start.value - date.value, 1440), "the call start is not on a whole minute");
  Require(duration.value >= 0, "the duration is negative");
  Require(IsWhole(duration.value, 86400), "the duration is not whole seconds");
  // The half second absorbs rounding in the day fraction: 99:59:59 is 359999 seconds and passes,
  // 100:00:00 is 360000 and does not.
  Require(duration.value * 86400 < kLongestDurationSeconds + 0.5,
          "the duration is longer than 99:59:59");
  CheckCallText(extension);
  CheckCallText(dialed);
}

int32_t SMDR_SLOT FuzzHost::StoreCall(void* hostData, int32_t callKind,
                                      const DateTimeValue* callDate,
                                      const DateTimeValue* callStart,
                                      const DateTimeSpan* duration, const char* extension,
                                      int32_t pulses, int32_t reserved1, int32_t reserved2,
                                      const char* dialedNumber) {
  FuzzHost& host = Of(hostData);
  // Entering kStore below replaces the accepted line as previous event, so one line covers one
  // store. A 'not stored' line in between rules the store out in the same way.
  Require(host.previous_ == Event::kAcceptedLine, "a call was stored without its log line");
  Require(callKind == SMDR_STORE_CALL_KIND && reserved1 == 0 && reserved2 == 0,
          "StoreCall's constants are wrong");
  host.OnStore(*callDate, *callStart, *duration, extension, dialedNumber);
  static_cast<void>(pulses);  // any int: the PBX's digits, saturated
  ++host.stores_;
  host.Enter(Event::kStore);
  return 0;
}

void FuzzHost::OnLog(const char* text) {
  const std::string password = EffectiveSetting(parameterSetting);
  // The start line returns before the control-byte and password checks, because it repeats the
  // version setting, whose bytes the script chooses freely.
  if (logLines_++ == 0) {
    Require(StartsWith(text, "SMDR ver "), "the first log line is not the start line");
    const std::string tail = "(" + EffectiveSetting(versionSetting) + ")";
    const std::size_t length = std::strlen(text);
    // The length is compared first, so that the pointer to the tail cannot fall before the start
    // of the text.
    Require(length >= tail.size() && tail == text + length - tail.size(),
            "the start line does not show the version setting");
    Enter(Event::kOtherLog);
    return;
  }
  for (const char* c = text; *c != '\0'; ++c) {
    Require(static_cast<unsigned char>(*c) >= 0x20, "a log line holds a control byte");
  }
  // An empty password is left out, because strstr finds an empty string in every text.
  if (network_ && !password.empty()) {
    Require(std::strstr(text, password.c_str()) == nullptr, "a log line shows the password");
  }

  if (StartsWith(text, "Primljeno je - Razgovor ")) {
    ++checkLines_;
    Require(checkLines_ <= lineEndsRead_, "more calls checked than lines read");
    const bool accepted = StartsWith(text, "Primljeno je - Razgovor sa broja ");
    Require(accepted || StartsWith(text, "Primljeno je - Razgovor s pogre\x9Anim "),
            "an unknown call line");
    acceptedLines_ += accepted ? 1 : 0;
    Enter(accepted ? Event::kAcceptedLine : Event::kOtherLog);
    return;
  }
  if (std::strcmp(text, "Razgovor nije spremljen - nema impulsa") == 0) {
    Require(previous_ == Event::kAcceptedLine, "'not stored' does not follow its call line");
    Enter(Event::kNotStoredLine);
    return;
  }
  // The texts matched from here on belong to a network link. On a plain link an unknown line
  // therefore ends with this rule, not with the last one.
  Require(network_, "a link or login line on a plain link");

  // The order is fixed: GetLinkState answers -1, CloseLink follows, then this line, and only then
  // may SetLinkFault(1) come.
  if (std::strcmp(text, "Prekinuta je veza sa telefonskom centralom") == 0) {
    Require(previous_ == Event::kCloseLink && beforePrevious_ == Event::kLinkState &&
                lastLinkAnswer_ == -1,
            "a lost-link line without a lost link closed");
    Enter(Event::kLostLine);
    return;
  }
  if (std::strcmp(text, "Ponovo je uspostavljena veza sa telefonskom centralom") == 0) {
    Require(previous_ == Event::kLinkState && lastLinkAnswer_ == 1,
            "a link-back line without the link state 1");
    Enter(Event::kOtherLog);
    return;
  }
  if (std::strcmp(text, "Prijava na tel. centralu....") == 0) {
    Require(previous_ == Event::kLinkState && lastLinkAnswer_ == 0 && !inLogin_,
            "a login without the link state 0");
    inLogin_ = true;
    waitLines_ = 0;
    // The bytes a login must write, in order. With the password "abc" they number 3 + 6 + 5 = 14.
    // The offsets 3 and 9 in both kWrittenBeforeWait tables come from this layout and must change
    // with it.
    dialogue_ = " \r\nSMDR\r\n" + password + "\r\n";
    dialogueWritten_ = 0;
    dialogueFailed_ = false;
    Enter(Event::kOtherLog);
    return;
  }
  // The literals are split after \xC8 because the "e" that follows would otherwise be read as
  // another hex digit.
  static const char* const kWaitLines[] = {"\xC8" "ekam na prompt prijave",
                                           "\xC8" "ekam na unos username-a",
                                           "\xC8" "ekam na unos lozinke"};
  if (StartsWith(text, "\xC8" "ekam na ")) {
    // The bound on waitLines_ has to come before the lookup, since a fourth wait line would index
    // past the table.
    Require(inLogin_ && waitLines_ < 3 && std::strcmp(text, kWaitLines[waitLines_]) == 0,
            "a login wait line out of order");
    static constexpr std::size_t kWrittenBeforeWait[] = {0, 3, 9};
    Require(dialogueWritten_ == kWrittenBeforeWait[waitLines_] && !dialogueFailed_,
            "a login wait line before the previous answer was written");
    ++waitLines_;
    Enter(Event::kOtherLog);
    return;
  }
  if (std::strcmp(text, "Uspje\x9Ano prijavljeno") == 0) {
    Require(inLogin_ && waitLines_ == 3 && dialogueWritten_ == dialogue_.size() &&
                !dialogueFailed_,
            "logged in without the whole dialogue");
    inLogin_ = false;
    ++loginsDone_;
    Enter(Event::kLoggedInLine);
    return;
  }
  // Entering kOtherLog uses up the failure, so a second such line needs another failed write.
  // CheckAfterRun demands that the two counts match.
  if (std::strcmp(text, "Neuspjelo slanje") == 0) {
    Require(previous_ == Event::kWriteFailed, "'sending failed' without a failed write");
    ++failedWriteLines_;
    Enter(Event::kOtherLog);
    return;
  }
  if (std::strcmp(text, "Prijava nije uspjela, prekidam konekciju") == 0) {
    Require(inLogin_, "a failed-login line without a login");
    inLogin_ = false;
    Enter(Event::kLoginFailedLine);
    return;
  }
  Violation("an unknown log line");
}

int32_t SMDR_SLOT FuzzHost::LogMessage(void* hostData, const DateTimeValue* timestamp,
                                       const char* text) {
  FuzzHost& host = Of(hostData);
  Require(timestamp->status == 0, "a log timestamp is not valid");
  host.OnLog(text);
  return 0;
}

int32_t SMDR_SLOT FuzzHost::SetLinkFault(void* hostData, int32_t fault) {
  FuzzHost& host = Of(hostData);
  Require(host.network_, "SetLinkFault on a plain link");
  if (fault == 0) {
    Require(host.previous_ == Event::kLoggedInLine, "fault 0 without a login");
    // From here GetLinkState is refused until CloseLink clears the flag, and CloseLink in turn
    // must directly follow a stop question.
    host.loggedInPending_ = true;
  } else {
    Require(fault == 1, "a link fault other than 0 or 1");
    Require(host.previous_ == Event::kLostLine ||
                (host.previous_ == Event::kCloseLink &&
                 host.beforePrevious_ == Event::kLoginFailedLine),
            "fault 1 without a lost link or a failed login");
  }
  host.Enter(Event::kFault);
  return 0;
}

int32_t SMDR_SLOT FuzzHost::GetLinkState(void* hostData) {
  FuzzHost& host = Of(hostData);
  Require(host.network_, "GetLinkState on a plain link");
  Require(!host.loggedInPending_, "the pass after a login did not close the link first");
  host.Enter(Event::kLinkState);
  int32_t state = kHealthyLink;
  if (host.linkRun_ < host.linkRuns.size()) {
    const LinkRun& run = host.linkRuns[host.linkRun_];
    state = run.state;
    // The answer is taken before the count is compared, so a run with count 0 still answers once.
    // With count 3 the third answer moves on to the next run.
    if (++host.linkRunUsed_ >= run.count) {
      ++host.linkRun_;
      host.linkRunUsed_ = 0;
    }
  }
  host.lastLinkAnswer_ = state;
  return state;
}

int32_t SMDR_SLOT FuzzHost::CloseLink(void* hostData) {
  FuzzHost& host = Of(hostData);
  Require(host.network_, "CloseLink on a plain link");
  // The link may be closed at three moments: right after the answer -1, right after the
  // failed-login line, or right after the stop question that follows a completed login.
  const bool lost = host.previous_ == Event::kLinkState && host.lastLinkAnswer_ == -1;
  const bool loginFailed = host.previous_ == Event::kLoginFailedLine;
  const bool afterLogin = host.loggedInPending_ && host.previous_ == Event::kStopQuestion;
  Require(lost || loginFailed || afterLogin, "CloseLink at the wrong moment");
  host.loggedInPending_ = false;
  host.Enter(Event::kCloseLink);
  return 0;
}

void FuzzHost::CheckAfterRun(int32_t runResult) const {
  // How deep an input reaches, for whoever tends the seeds.
  if (std::getenv("SMDR_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "log lines %zu, calls checked %zu, stored %zu, logged in %zu, writes %zu\n",
                 logLines_, checkLines_, stores_, loginsDone_, writes_);
  }
  Require(runResult == 0, "Run returned other than 0");
  Require(settingsRead_ == 2 && logLines_ >= 1, "Run ended before its start line");
  Require(!inLogin_, "Run ended inside a login");
  // A stop given as a write result does not count here; Run must have been stopped by a read or by
  // a stop question.
  Require(stopReadServed_ || stopsAnswered_ > 0, "Run ended without being asked to stop");
  Require(stores_ <= acceptedLines_ && acceptedLines_ <= checkLines_, "stored calls miscounted");
  Require(failedWriteLines_ == failedWrites_, "a failed write without its line");
}

}  // namespace smdr::fuzz
