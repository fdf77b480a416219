// The built module loaded with dlopen: its one export, its state across
// calls of Run, and a realistic stream through the whole driver.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

TEST(LoadedModuleTest, ExportsRunAndNoInternalName) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_NE(module.run(), nullptr);
  for (const char* internal :
       {"CheckAndStoreCall", "_ZN4smdr17CheckAndStoreCallERK11HostContextRNS_10CallRecordE",
        "zeroStripCount", "_ZN4smdr14zeroStripCountE", "_ZN4smdr13ParseLayoutV1ERK11HostContextRNS_10LineReaderERNS_10CallRecordE",
        "_ZN4smdr8NextLineERNS_10LineReaderERK11HostContext"}) {
    EXPECT_EQ(module.Find(internal), nullptr) << internal;
  }
}

// A network-link run reads call lines with the zero-strip count that the
// module holds: 0 after loading, or what an earlier plain-link run set.
std::string DialledOnNetworkLink(LoadedModule& module) {
  FakeHost host;
  host.context()->connectionKind = SMDR_CONNECTION_NETWORK;
  host.parameterSetting = "5";  // a password here, not a count
  host.linkStateDefault = 2;
  host.Feed("01/02/08 10:15 x y z 201 00099 00:02'15 3\r\n");
  module.run()(host.context());
  const std::vector<StoredCall> stored = host.StoredCalls();
  return stored.size() == 1 ? stored[0].dialedNumber : "<" + std::to_string(stored.size()) + " calls>";
}

TEST(LoadedModuleTest, ZeroStripCountIsZeroAtLoadAndLivesOnBetweenRuns) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_EQ(DialledOnNetworkLink(module), "00099");

  FakeHost plain;
  plain.parameterSetting = "2";
  plain.stopDefault = 1;
  EXPECT_EQ(module.run()(plain.context()), 0);
  EXPECT_EQ(DialledOnNetworkLink(module), "099");
  EXPECT_EQ(DialledOnNetworkLink(module), "099");
}

TEST(LoadedModuleTest, NetworkLinkLogsInAndReadsCalls) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  FakeHost host;
  host.context()->connectionKind = SMDR_CONNECTION_NETWORK;
  host.parameterSetting = "pbx-pw";
  // A working link while the login runs (one state for the pass and one
  // before each of the 30 bytes the waits read), then a healthy session.
  host.linkStates = std::deque<int32_t>(31, 0);
  host.linkStateDefault = 2;
  host.Feed("\r\nLogin-\r\nUser-Enter Password:\r\n");
  host.Feed("01/02/08 10:15 x y z 201 099 00:02'15 3\r\n");
  EXPECT_EQ(module.run()(host.context()), 0);

  EXPECT_EQ(host.WrittenBytes(), " \r\nSMDR\r\npbx-pw\r\n");
  for (const SlotCall& call : host.calls) {
    if (call.slot == Slot::kWriteBytes) {
      EXPECT_EQ(call.argument, 1);
    }
    if (call.slot == Slot::kSetLinkFault) {
      EXPECT_EQ(call.argument, 0);
    }
  }
  const std::vector<std::string> logs = host.LogTexts();
  ASSERT_EQ(logs.size(), 7u);
  EXPECT_EQ(logs[1], "Prijava na tel. centralu....");
  EXPECT_EQ(logs[2], "\xC8" "ekam na prompt prijave");
  EXPECT_EQ(logs[5], "Uspje\x9A" "no prijavljeno");
  for (const std::string& text : logs) EXPECT_EQ(text.find("pbx-pw"), std::string::npos);
  ASSERT_EQ(host.StoredCalls().size(), 1u);
  EXPECT_EQ(host.StoredCalls()[0].extension, "201");
  // The pass after the login starts by closing the link.
  EXPECT_EQ(host.CountOf(Slot::kCloseLink), 1u);
}

TEST(LoadedModuleTest, ManyCallsWithNoiseAndFailedReads) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  FakeHost host;
  host.recordReads = false;
  const int kCalls = 5000;
  for (int i = 0; i < kCalls; ++i) {
    if (i % 50 == 0) host.Feed("05/03/07 PAGE 3 STATION MESSAGE DETAIL\r\n\r\n-------- ----\r\n");
    if (i % 7 == 0) host.FeedReadResult(1);  // the host's read timed out: a pass boundary
    host.Feed("05/03/07 10:15 01 T1 x " + std::to_string(1000 + i) + " 0" + std::to_string(i) +
              " 00:01'05 " + std::to_string(i % 10) + (i % 3 ? "\r\n" : "\n"));
  }
  host.stopAnswers = std::deque<int32_t>(1, 0);
  EXPECT_EQ(module.run()(host.context()), 0);
  const std::vector<StoredCall> stored = host.StoredCalls();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kCalls));
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_EQ(stored[i].extension, std::to_string(1000 + i));
    ASSERT_EQ(stored[i].dialedNumber, "0" + std::to_string(i));
    ASSERT_EQ(stored[i].pulses, i % 10);
  }
}

}  // namespace
}  // namespace smdr::test
