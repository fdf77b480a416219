// The spool when its disk refuses a write: an append that fits only in part
// leaves the file as it was, so that the calls before it and every call
// appended once there is room again read back whole. The limit is the
// process's file size limit (RLIMIT_FSIZE), which cuts a write off at a
// byte of the test's choosing, as a full disk does at its last free block.
#include "store/call_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace smdr::host {
namespace {

class CallSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/smdr-call-spool-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/calls.db.spool";
    getrlimit(RLIMIT_FSIZE, &limit_);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &limit_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  void LimitFileSize(rlim_t bytes) {
    rlimit limit = limit_;
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  static off_t SizeOf(const std::string& path) {
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
  }
  static CallRow Call(const std::string& number) {
    CallRow row{};
    std::snprintf(row.callDate, sizeof row.callDate, "2008-01-02");
    std::snprintf(row.callStart, sizeof row.callStart, "2008-01-02 08:15:00");
    row.durationSeconds = 682;
    row.extension = "202";
    row.dialedNumber = number;
    row.callKind = 105;
    row.source = "listen:0.0.0.0:5100";
    row.receivedAt = "2008-01-02T08:27:00Z";
    return row;
  }
  std::vector<std::string> Numbers(CallSpool& spool) {
    std::vector<std::string> numbers;
    EXPECT_TRUE(spool.ReadAll([&](const CallRow& row, int64_t, uint32_t) {
      numbers.emplace_back(row.dialedNumber);
      return true;
    })) << spool.error();
    return numbers;
  }

  std::string folder_;
  std::string path_;
  rlimit limit_{};
};

TEST_F(CallSpoolTest, AnAppendTheDiskTakesOnlyInPartLeavesTheFileAsItWas) {
  CallSpool spool(path_);
  ASSERT_TRUE(spool.Append(Call("0915550001"), 3, 1)) << spool.error();
  const off_t oneLine = SizeOf(path_);
  ASSERT_GT(oneLine, 40);
  // Room for one line more and part of a third, cut at every 7th byte of it.
  for (off_t part = 1; part < oneLine; part += 7) {
    SCOPED_TRACE("room for " + std::to_string(part) + " bytes of the third line");
    ASSERT_TRUE(spool.Append(Call("0915550002"), 3, 1)) << spool.error();
    LimitFileSize(static_cast<rlim_t>(2 * oneLine + part));
    EXPECT_FALSE(spool.Append(Call("0915550003"), 3, 1));
    EXPECT_NE(spool.error().find("cannot append to the spool " + path_), std::string::npos) << spool.error();
    EXPECT_EQ(SizeOf(path_), 2 * oneLine);
    setrlimit(RLIMIT_FSIZE, &limit_);
    ASSERT_TRUE(spool.Append(Call("0915550004"), 3, 1)) << spool.error();
    CallSpool reader(path_);
    EXPECT_EQ(Numbers(reader), (std::vector<std::string>{"0915550001", "0915550002", "0915550004"}));
    // Back to the one line for the next room.
    ASSERT_EQ(truncate(path_.c_str(), oneLine), 0);
  }
}

}  // namespace
}  // namespace smdr::host
