// Two Runs of one loaded module at the same time: the zero-strip count is
// the one thing they share, and a plain-link Run that starts while another
// Run runs changes it for that Run's later calls.
#include <gtest/gtest.h>

// The Win32 build's runtime (mingw-w64, win32 threads, GCC 12) has no
// std::thread; the rule is the module's own, the same on both.
#ifndef _WIN32

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

// Hands the turn between the test and a Run that waits inside a slot call.
struct Turn {
  std::mutex mutex;
  std::condition_variable changed;
  bool firstStored = false;
  bool goOn = false;

  bool WaitFor(bool Turn::*flag) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
  }
  void Set(bool Turn::*flag) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
};

TEST(RunsAtTheSameTimeTest, APlainLinkRunThatStartsChangesTheCountOfARunningOne) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();

  // A network-link Run: one call, a failed read that ends the pass, where it
  // waits in its stop question, then a second call.
  FakeHost network;
  network.context()->connectionKind = SMDR_CONNECTION_NETWORK;
  network.parameterSetting = "pw";
  network.linkStateDefault = 2;
  network.Feed("01/02/08 10:15 x y z 201 00099 00:02'15 3\r\n");
  network.FeedReadResult(5);
  network.Feed("01/02/08 10:20 x y z 202 00077 00:01'00 1\r\n");
  Turn turn;
  network.onStopQuestion = [&turn](FakeHost& host) {
    if (host.StoredCalls().size() != 1 || turn.firstStored) return;
    turn.Set(&Turn::firstStored);
    turn.WaitFor(&Turn::goOn);
  };
  int32_t networkResult = -1;
  std::thread networkRun([&] { networkResult = module.run()(network.context()); });

  const bool firstStored = turn.WaitFor(&Turn::firstStored);
  // While that Run waits, a plain-link Run with 2 zeros to strip starts and ends.
  FakeHost plain;
  plain.parameterSetting = "2";
  plain.Feed("01/02/08 10:30 x y z 203 00055 00:01'00 1\r\n");
  const int32_t plainResult = module.run()(plain.context());
  turn.Set(&Turn::goOn);
  networkRun.join();

  ASSERT_TRUE(firstStored) << "the network-link Run stored no call within 10 s";
  EXPECT_EQ(plainResult, 0);
  EXPECT_EQ(networkResult, 0);
  ASSERT_EQ(plain.StoredCalls().size(), 1u);
  EXPECT_EQ(plain.StoredCalls()[0].dialedNumber, "055");
  const std::vector<StoredCall> stored = network.StoredCalls();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].dialedNumber, "00099") << "0 zeros at load";
  EXPECT_EQ(stored[1].dialedNumber, "077") << "the count the plain-link Run set";
}

}  // namespace
}  // namespace smdr::test

#endif
