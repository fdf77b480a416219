// A long stream through the DLL's real stdcall slots. Had the module and the
// host disagreed on who removes a slot's arguments, the stack pointer at
// which the module calls a slot would drift with every call: the probes
// below note it at every StoreCall and ReadChar.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

constexpr int kCallLines = 20000;
constexpr int kEarlyLines = 100;  // enough for every read path to show once
constexpr double kCallDay = 39479.0;  // 1 February 2008, in days since 30 December 1899

struct Probes {
  HostContext fake{};  // the fake host's own slots, forwarded to
  int storeCalls = 0;
  std::set<std::uintptr_t> storeDepths;
  std::set<std::uintptr_t> earlyReadDepths;
  std::set<std::uintptr_t> lateReadDepths;
};
static Probes probes;

// The frame address of a probe is where the module's call left the stack.
static std::uintptr_t StackDepth(void* frame) { return reinterpret_cast<std::uintptr_t>(frame); }

static int32_t SMDR_SLOT ProbedReadChar(void* hostData, char* ch) {
  std::set<std::uintptr_t>& depths =
      probes.storeCalls < kEarlyLines ? probes.earlyReadDepths : probes.lateReadDepths;
  depths.insert(StackDepth(__builtin_frame_address(0)));
  return probes.fake.ReadChar(hostData, ch);
}

static int32_t SMDR_SLOT ProbedStoreCall(
    void* hostData, int32_t callKind, const DateTimeValue* callDate,
    const DateTimeValue* callStart, const DateTimeSpan* duration, const char* extension,
    int32_t pulses, int32_t reserved1, int32_t reserved2, const char* dialedNumber) {
  ++probes.storeCalls;
  probes.storeDepths.insert(StackDepth(__builtin_frame_address(0)));
  return probes.fake.StoreCall(hostData, callKind, callDate, callStart, duration, extension,
                               pulses, reserved1, reserved2, dialedNumber);
}

struct Line {
  std::string extension;
  std::string dialedNumber;
  int minutes;
  int seconds;
  int pulses;
};

// Every line differs, so a call handed over with shifted arguments shows.
static Line LineNumber(int i) {
  return Line{std::to_string(200 + i % 100), "0" + std::to_string(100000 + i), (i / 60) % 60,
              i % 60, i % 9 + 1};
}

static std::string TwoDigits(int n) {
  const char digits[] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
  return digits;
}

static std::string Text(const Line& line) {
  return "01/02/08 10:15 x y z " + line.extension + " " + line.dialedNumber + " 00:" +
         TwoDigits(line.minutes) + "'" + TwoDigits(line.seconds) + " " +
         std::to_string(line.pulses) + "\r\n";
}

// "" when the stored call is the line's, else the first field that differs.
static std::string Difference(const StoredCall& call, const Line& line) {
  if (call.callKind != SMDR_STORE_CALL_KIND) return "callKind " + std::to_string(call.callKind);
  if (call.callDate.status != 0) return "callDate.status " + std::to_string(call.callDate.status);
  if (call.callStart.status != 0) return "callStart.status " + std::to_string(call.callStart.status);
  if (call.duration.status != 0) return "duration.status " + std::to_string(call.duration.status);
  if (call.callDate.value != kCallDay) return "callDate " + std::to_string(call.callDate.value);
  const double start = kCallDay + (10 * 60 + 15) / 1440.0;
  if (std::fabs(call.callStart.value - start) > 1e-9) {
    return "callStart " + std::to_string(call.callStart.value);
  }
  const double duration = (line.minutes * 60 + line.seconds) / 86400.0;
  if (std::fabs(call.duration.value - duration) > 1e-9) {
    return "duration " + std::to_string(call.duration.value);
  }
  if (call.extension != line.extension) return "extension " + call.extension;
  if (call.dialedNumber != line.dialedNumber) return "dialedNumber " + call.dialedNumber;
  if (call.pulses != line.pulses) return "pulses " + std::to_string(call.pulses);
  if (call.reserved1 != 0 || call.reserved2 != 0) return "reserved arguments not 0";
  return "";
}

TEST(Win32ManyCallsTest, TwentyThousandCallsKeepTheStackAndEveryField) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  ASSERT_NE(module.run(), nullptr);

  FakeHost host;
  host.recordReads = false;
  std::string stream;
  for (int i = 0; i < kCallLines; ++i) stream += Text(LineNumber(i));
  host.Feed(stream);
  probes = Probes{};
  probes.fake = *host.context();
  HostContext context = *host.context();
  context.ReadChar = &ProbedReadChar;
  context.StoreCall = &ProbedStoreCall;

  EXPECT_EQ(module.run()(&context), 0);

  EXPECT_EQ(host.readsServed, stream.size() + 1) << "every byte, then the stop";
  EXPECT_EQ(probes.storeDepths.size(), 1u) << "StoreCall came at " << probes.storeDepths.size()
                                           << " stack depths";
  for (std::uintptr_t depth : probes.lateReadDepths) {
    EXPECT_EQ(probes.earlyReadDepths.count(depth), 1u)
        << "ReadChar came at a new stack depth late in the stream: 0x" << std::hex << depth;
  }
  const std::vector<StoredCall> stored = host.StoredCalls();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kCallLines));
  for (int i = 0; i < kCallLines; ++i) {
    const std::string difference = Difference(stored[i], LineNumber(i));
    ASSERT_EQ(difference, "") << "call line " << i << ": " << Text(LineNumber(i));
  }
  for (const SlotCall& call : host.calls) {
    if (call.slot != Slot::kLogMessage) continue;
    ASSERT_EQ(call.timestamp.status, 0) << "log line " << Printable(call.text);
  }
}

}  // namespace
}  // namespace smdr::test
