// The login on a network link interrupted at every step: each wait cut by a
// stop question, a -99 read, a failed read or a link change before every byte
// of the PBX's side, and a failed or stopped write at every byte the module
// sends. The interrupted login fails cleanly (its answers so far and nothing
// more, no password anywhere it does not belong, the link closed and the
// fault reported), and the next login on the same Run goes through and reads
// its call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/module_state.h"
#include "fake_clock.h"
#include "smdr/driver_abi.h"

namespace smdr::test {
namespace {

const std::string kPassword = "s3cr3t!";
// The PBX's side of one login: two "-" prompts, then the password prompt.
const std::string kPbxSide = "\r\nSMDR login -\r\nuser -\r\nEnter Password:";
const std::string kDialogue = " \r\nSMDR\r\n" + kPassword + "\r\n";
const std::string kCallLine = "01/02/08 10:15 x y z 201 099 00:02'15 3";
constexpr int32_t kFailed = 5;

enum class Interrupt { kStopQuestion, kStopRead, kFailedRead, kLinkLost, kLinkBack, kFailedWrite, kStoppedWrite };

const char* NameOf(Interrupt interrupt) {
  switch (interrupt) {
    case Interrupt::kStopQuestion: return "stop question";
    case Interrupt::kStopRead: return "-99 read";
    case Interrupt::kFailedRead: return "failed read";
    case Interrupt::kLinkLost: return "link state -1";
    case Interrupt::kLinkBack: return "link state 1";
    case Interrupt::kFailedWrite: return "failed write";
    case Interrupt::kStoppedWrite: return "-99 write";
  }
  return "?";
}

bool IsWriteInterrupt(Interrupt interrupt) {
  return interrupt == Interrupt::kFailedWrite || interrupt == Interrupt::kStoppedWrite;
}

// A host whose link wants a login until one succeeds and is healthy after
// it, serving two logins' worth of PBX output with a failed read between
// them (the pass boundary after the first login) and one call line after the
// second. The first login meets `interrupt` at `position`: before that byte
// of the PBX's side for the waits, at that write for the answers.
class LoginHost {
 public:
  LoginHost(Interrupt interrupt, std::size_t position) : interrupt_(interrupt), position_(position) {
    context_.hostData = this;
    context_.GetVersionSetting = [](void*, char* buffer, int32_t) -> int32_t {
      buffer[0] = '\0';
      return 0;
    };
    context_.GetParameterSetting = [](void*, char* buffer, int32_t) -> int32_t {
      std::memcpy(buffer, kPassword.c_str(), kPassword.size() + 1);
      return 0;
    };
    context_.ReadChar = [](void* h, char* ch) { return Of(h).Read(ch); };
    context_.WriteBytes = [](void* h, const char* bytes, int32_t count) {
      return Of(h).Write(bytes, count);
    };
    context_.IsStopRequested = [](void* h) { return Of(h).StopQuestion(); };
    context_.StoreCall = [](void* h, int32_t, const DateTimeValue*, const DateTimeValue*,
                            const DateTimeSpan*, const char* extension, int32_t,
                            int32_t, int32_t, const char*) -> int32_t {
      Of(h).stored.push_back(extension);
      return 0;
    };
    context_.LogMessage = [](void* h, const DateTimeValue*, const char* text) -> int32_t {
      Of(h).Log(text);
      return 0;
    };
    context_.SetLinkFault = [](void* h, int32_t fault) -> int32_t {
      Of(h).events.push_back(fault == 0 ? "fault 0" : "fault 1");
      if (fault == 0) Of(h).loggedIn_ = true;
      return 0;
    };
    context_.GetLinkState = [](void* h) { return Of(h).LinkState(); };
    context_.CloseLink = [](void* h) -> int32_t {
      Of(h).events.push_back("close");
      return 0;
    };
    context_.connectionKind = SMDR_CONNECTION_NETWORK;

    if (interrupt == Interrupt::kStopRead || interrupt == Interrupt::kFailedRead) {
      for (std::size_t i = 0; i < kPbxSide.size(); ++i) {
        if (i == position) {
          script_.push_back({true, 0, interrupt == Interrupt::kStopRead ? SMDR_IO_STOP : kFailed});
        }
        script_.push_back({false, kPbxSide[i], 0});
      }
    } else {
      for (char c : kPbxSide) script_.push_back({false, c, 0});
    }
    script_.push_back({true, 0, kFailed});
    for (char c : kPbxSide + "\r\n" + kCallLine + "\r\n") script_.push_back({false, c, 0});
  }

  const HostContext* context() const { return &context_; }

  std::vector<std::string> logs;               // every line after the start line
  std::vector<std::string> writesOfLogin{""};  // the bytes each login attempted to send
  std::vector<std::string> events;             // close and fault reports, in order
  std::vector<std::string> stored;             // extensions of the stored calls

 private:
  struct Step {
    bool isResult;
    char byte;
    int32_t result;
  };

  static LoginHost& Of(void* hostData) { return *static_cast<LoginHost*>(hostData); }
  bool InFirstLogin() const { return logins_ == 1; }
  bool InterruptsHere(Interrupt interrupt) {
    if (fired_ || interrupt_ != interrupt || !InFirstLogin() || bytesRead_ != position_) return false;
    fired_ = true;
    return true;
  }

  int32_t Read(char* ch) {
    if (next_ == script_.size()) return SMDR_IO_STOP;
    const Step step = script_[next_++];
    if (step.isResult) return step.result;
    ++bytesRead_;
    *ch = step.byte;
    return SMDR_IO_OK;
  }

  int32_t Write(const char* bytes, int32_t count) {
    writesOfLogin.back().append(bytes, static_cast<std::size_t>(count));
    if (!InFirstLogin() || fired_ || writesOfLogin.back().size() != position_ + 1) return SMDR_IO_OK;
    if (interrupt_ == Interrupt::kFailedWrite || interrupt_ == Interrupt::kStoppedWrite) {
      fired_ = true;
      return interrupt_ == Interrupt::kFailedWrite ? kFailed : SMDR_IO_STOP;
    }
    return SMDR_IO_OK;
  }

  int32_t StopQuestion() { return InterruptsHere(Interrupt::kStopQuestion) ? 1 : 0; }

  int32_t LinkState() {
    if (InterruptsHere(Interrupt::kLinkLost)) return -1;
    if (InterruptsHere(Interrupt::kLinkBack)) return 1;
    return loggedIn_ ? 2 : 0;
  }

  void Log(const std::string& text) {
    if (!started_) {
      started_ = true;
      return;
    }
    if (text == "Prijava na tel. centralu....") {
      if (logins_ > 0) writesOfLogin.emplace_back();
      ++logins_;
    }
    logs.push_back(text);
  }

  HostContext context_{};
  Interrupt interrupt_;
  std::size_t position_;
  std::vector<Step> script_;
  std::size_t next_ = 0;
  std::size_t bytesRead_ = 0;
  bool fired_ = false;
  bool started_ = false;
  bool loggedIn_ = false;
  int logins_ = 0;
};

const std::vector<std::string> kWaitLines = {"\xC8" "ekam na prompt prijave",
                                             "\xC8" "ekam na unos username-a",
                                             "\xC8" "ekam na unos lozinke"};

// The log lines of a login that got `answered` prompts answered before it
// failed, with "Neuspjelo slanje" when a write failed.
std::vector<std::string> FailedLoginLines(std::size_t waits, bool sendFailed) {
  std::vector<std::string> lines{"Prijava na tel. centralu...."};
  lines.insert(lines.end(), kWaitLines.begin(), kWaitLines.begin() + static_cast<long>(waits));
  if (sendFailed) lines.push_back("Neuspjelo slanje");
  lines.push_back("Prijava nije uspjela, prekidam konekciju");
  return lines;
}

std::vector<std::string> GoodLoginLines() {
  std::vector<std::string> lines{"Prijava na tel. centralu...."};
  lines.insert(lines.end(), kWaitLines.begin(), kWaitLines.end());
  lines.push_back("Uspje\x9Ano prijavljeno");
  return lines;
}

struct Expectation {
  std::string firstWrites;  // what the interrupted login sent
  std::size_t waits;        // its wait lines
};

// Where the interrupted login stops: the prompts that arrived before byte
// `position` were answered; for a write, the bytes up to the failing one.
Expectation ExpectationFor(Interrupt interrupt, std::size_t position) {
  if (IsWriteInterrupt(interrupt)) {
    const std::size_t waits = position < 3 ? 1 : position < 9 ? 2 : 3;
    return {kDialogue.substr(0, position + 1), waits};
  }
  const std::size_t firstPrompt = kPbxSide.find('-');
  const std::size_t secondPrompt = kPbxSide.find('-', firstPrompt + 1);
  if (position <= firstPrompt) return {"", 1};
  if (position <= secondPrompt) return {" \r\n", 2};
  return {" \r\nSMDR\r\n", 3};
}

void CheckInterruptedLogin(Interrupt interrupt, std::size_t position) {
  SCOPED_TRACE(std::string(NameOf(interrupt)) + " at " + std::to_string(position));
  LoginHost host(interrupt, position);
  ResetFakeClock();
  ASSERT_EQ(::Run(host.context()), 0);

  const Expectation expected = ExpectationFor(interrupt, position);
  ASSERT_EQ(host.writesOfLogin.size(), 2u);
  EXPECT_EQ(host.writesOfLogin[0], expected.firstWrites);
  EXPECT_EQ(host.writesOfLogin[1], kDialogue);

  std::vector<std::string> lines =
      FailedLoginLines(expected.waits, interrupt == Interrupt::kFailedWrite);
  const std::vector<std::string> good = GoodLoginLines();
  lines.insert(lines.end(), good.begin(), good.end());
  lines.push_back("Primljeno je - Razgovor sa broja 201, pozvano 099, impulsi 3, po\xE8" "etak "
                  "01.02.2008. 10:15, trajanje 00:02:15");
  EXPECT_EQ(host.logs, lines);
  for (const std::string& line : host.logs) {
    EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
  }
  // The failed login is closed and reported; the good one is closed at the
  // start of the pass after it.
  EXPECT_EQ(host.events, (std::vector<std::string>{"close", "fault 1", "fault 0", "close"}));
  EXPECT_EQ(host.stored, std::vector<std::string>{"201"});
}

TEST(LoginFaultTest, EveryWaitInterruptedBeforeEveryByteOfThePbxSide) {
  for (Interrupt interrupt : {Interrupt::kStopQuestion, Interrupt::kStopRead, Interrupt::kFailedRead,
                              Interrupt::kLinkLost, Interrupt::kLinkBack}) {
    for (std::size_t position = 0; position < kPbxSide.size(); ++position) {
      CheckInterruptedLogin(interrupt, position);
      if (HasFailure()) return;
    }
  }
}

TEST(LoginFaultTest, EveryByteSentFailsOrStops) {
  for (Interrupt interrupt : {Interrupt::kFailedWrite, Interrupt::kStoppedWrite}) {
    for (std::size_t position = 0; position < kDialogue.size(); ++position) {
      CheckInterruptedLogin(interrupt, position);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace smdr::test
