// The described-layouts module's DLL, loaded as a host loads it (LoadLibrary,
// GetProcAddress) and run through real stdcall slots over a synthetic
// description's fixture: the calls it hands over, their directions and
// costs, and the refused lines, as the Linux build hands them over.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_host.h"

namespace smdr::test {
namespace {

using RunEntry = int32_t(SMDR_RUN_CALL*)(const HostContext*);

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

TEST(DescribedDll, ReadsAFixtureThroughRealSlots) {
  HMODULE module = LoadLibraryA(SMDR_DESCRIBED_DLL);
  ASSERT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  const auto run = reinterpret_cast<RunEntry>(reinterpret_cast<void*>(GetProcAddress(module, "Run")));
  ASSERT_NE(run, nullptr);

  FakeHost host;
  host.recordReads = false;
  host.versionSetting = std::string(SMDR_DESCRIBED_DIR) + "/regex-office.toml";
  const std::string fixture = ReadWhole(std::string(SMDR_DESCRIBED_DIR) + "/regex-office.smdr");
  ASSERT_FALSE(fixture.empty());
  host.Feed(fixture);
  EXPECT_EQ(run(host.context()), 0);

  const std::vector<StoredCall> calls = host.StoredCalls();
  std::vector<int32_t> kinds, costs, pulses;
  std::vector<std::string> numbers;
  for (const StoredCall& call : calls) {
    kinds.push_back(call.callKind);
    costs.push_back(call.reserved1);
    pulses.push_back(call.pulses);
    numbers.push_back(call.extension + ":" + call.dialedNumber);
  }
  EXPECT_EQ(kinds, (std::vector<int32_t>{105, 106, 105, 107, 105, 108}));
  EXPECT_EQ(costs, (std::vector<int32_t>{120, -1, 1640, -1, 0, 10}));
  EXPECT_EQ(pulses, (std::vector<int32_t>{3, 0, 41, 0, 0, 1}));
  EXPECT_EQ(numbers, (std::vector<std::string>{"201:0312345678", "202:", "215:0061298765432", "203:204",
                                               "204:0412555111", "205:0312341111"}));
  ASSERT_FALSE(calls.empty());
  // 14 December 2026, 08:03:15, for 2 minutes 41 seconds.
  EXPECT_NEAR(calls[0].callStart.value, 46370.0 + (8 * 3600 + 3 * 60 + 15) / 86400.0, 1e-9);
  EXPECT_NEAR(calls[0].duration.value * 86400.0, 161.0, 1e-6);
  int refused = 0;
  for (const std::string& text : host.LogTexts()) refused += text.find("s pogre\x9Anim ") != std::string::npos;
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(host.LogTexts().front(), "SMDR opis regex-office (" + host.versionSetting + ")");
  FreeLibrary(module);
}

}  // namespace
}  // namespace smdr::test
