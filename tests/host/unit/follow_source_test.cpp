/*
 * Runs the source that follows a growing log file against real files in a temporary folder. A
 * HostRun opens the source and reads it through the session one character at a time, as the module
 * would. Its position, a file identity with the offset after the last line end, is then given to a
 * second run. The tests change, rotate or replace the file between or during runs and compare the
 * exact text delivered, with failed reads shown as '|'. They also check the position saved and
 * whether the old file is reported as unread.
 */
#include "sources/follow_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "session/host_session.h"
#include "sources/file_identity.h"

namespace smdr::host {

// GoogleTest finds this by looking in the namespace of FollowPosition, so it has to stand outside
// the unnamed namespace below. There it would not be found, and a failure would not show the
// identity and offset.
static void PrintTo(const FollowPosition& position, std::ostream* out) {
  *out << position.identity << " at byte " << position.offset;
}

namespace {

// Long enough for a quiet read, short enough for a table of runs.
constexpr int kQuietMs = 20;

class FollowSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the string must be one that can
    // be changed, and folder_ is set only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "smdr-follow-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = (folder_ / "pbx.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Creates the file if it is missing. With append false the file is emptied in place and keeps
  // its inode, which is what makes a truncation differ from a new file. The stream closes on
  // return, so the bytes are there for the next read.
  static void Write(const std::string& path, const std::string& text, bool append = true) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << text;
  }
  // The file's device and inode as stat(2) gives them, then its birth time
  // where the file system keeps one.
  static std::string IdentityOf(const std::string& path) {
    struct stat status = {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    const std::string file = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const std::string identity = FileIdentityAt(path);
    // The colon belongs to the prefix: without it, inode 120 would pass for inode 12.
    EXPECT_TRUE(identity == file || identity.rfind(file + ":", 0) == 0) << identity << " of " << file;
    return identity;
  }

  std::filesystem::path folder_;
  std::string path_;
};

// A run of the host over the file, read the way the module reads: one
// character at a time through the session's slot.
struct HostRun {
  explicit HostRun(const std::string& path, std::optional<FollowPosition> resumeFrom = std::nullopt)
      : source(path, kQuietMs, std::move(resumeFrom)), session({}, source, nullptr, {}, nullptr, nullptr) {
    std::string error;
    // The outcome is checked with EXPECT, since the ASSERT macros return from the function and
    // cannot be used in a constructor.
    opened = source.Open(error);
    EXPECT_TRUE(opened) << error;
  }
  // `count` characters, or fewer when a read fails first.
  std::string Read(size_t count) {
    std::string text;
    char c = 0;
    // The length is tested before the read. The other way round, one character too many would be
    // taken from the session and lost to the caller, and the position could move past a line end.
    while (text.size() < count && session.context().ReadChar(session.context().hostData, &c) == SMDR_IO_OK) {
      text += c;
    }
    return text;
  }
  // Until `failedReads` reads have failed, each shown as '|'.
  std::string ReadThroughFailures(int failedReads) {
    std::string text;
    char c = 0;
    // Only failures are counted, so the text may be of any length. The marks show where a read
    // failed, not just how often.
    while (failedReads > 0) {
      if (session.context().ReadChar(session.context().hostData, &c) == SMDR_IO_OK) {
        text += c;
        continue;
      }
      text += '|';
      --failedReads;
    }
    return text;
  }
  // Counts only through the last line end, so a line read in part is read again from its start by
  // the next run.
  FollowPosition Position() const { return source.PositionAfter(session.BytesThroughLastLineEnd()); }

  // Members are built in the order they are declared, and the session is built over the source, so
  // the source must stay first.
  FollowSource source;
  HostSession session;
  bool opened = false;
};

TEST_F(FollowSourceTest, ARestartAtThePositionDeliversEveryByteOnce) {
  const std::string before = "first\nsecond\r\nthird\rfour";
  const std::string after = "th\nfifth\r\n";
  struct Cut {
    size_t consumed;  // characters the first run handed to the module
    uint64_t offset;  // where the second run starts
  };
  // The line ends of the first text fall at 6, 14 and 20. After 7 characters the second line has
  // only begun, so the restart is at 6. After 13 the CR of the CR LF has been read and already
  // counts as a line end, so the second run starts with the LF.
  const Cut cuts[] = {{0, 0},   {3, 0},   {6, 6},   {7, 6},   {13, 13},
                      {14, 14}, {19, 14}, {20, 20}, {24, 20}};
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("after " + std::to_string(cut.consumed) + " characters");
    Write(path_, before, false);
    FollowPosition stopped;
    {
      HostRun first(path_);
      ASSERT_EQ(first.Read(cut.consumed), before.substr(0, cut.consumed));
      stopped = first.Position();
    }
    EXPECT_EQ(stopped, (FollowPosition{IdentityOf(path_), cut.offset}));
    Write(path_, after);
    HostRun second(path_, stopped);
    EXPECT_EQ(second.ReadThroughFailures(1), (before + after).substr(cut.offset) + "|");
    // 24 bytes before the restart and 10 after it. The text now ends with a line end, so the
    // position is the file's full length.
    EXPECT_EQ(second.Position(), (FollowPosition{IdentityOf(path_), before.size() + after.size()}));
  }
}

TEST_F(FollowSourceTest, AFileChangedWhileStoppedIsReadFromWhereItMustBe) {
  struct Change {
    const char* name;
    std::function<void(const std::string&)> apply;
    const char* expected;
    bool unread = false;  // the file the first run read is gone
  };
  // Appends a line after the first run has stopped, then rotates. That line is now in the renamed
  // file, and the second run must deliver it before the new file's text.
  const auto rotateTo = [](const char* suffix) {
    return [suffix](const std::string& path) {
      Write(path, "third\n");
      std::filesystem::rename(path, path + suffix);
      Write(path, "new\n");
    };
  };
  // The first run stops at byte 13. A file that was cut to 4 bytes is shorter than that and is
  // read from its start. The replacement of 30 bytes is longer, so its length cannot tell it from
  // the old file; it must be known by its identity.
  const Change changes[] = {
      {"appended", [](const std::string& path) { Write(path, "third\n"); }, "third\n|"},
      {"renamed, and a new file created",
       [](const std::string& path) {
         std::filesystem::rename(path, path + ".1");
         Write(path, "new\n");
       },
       "new\n|"},
      {"appended, renamed to .1, a new file created", rotateTo(".1"), "third\nnew\n|"},
      {"appended, renamed to .2", rotateTo(".2"), "third\nnew\n|"},
      {"appended, renamed to -YYYYMMDD", rotateTo("-20260105"), "third\nnew\n|"},
      {"appended, renamed to another name", rotateTo(".old.log"), "third\nnew\n|"},
      {"renamed to a name of no pattern",
       [](const std::string& path) {
         Write(path, "third\n");
         std::filesystem::rename(path, std::filesystem::path(path).parent_path() / "archive.log");
         Write(path, "new\n");
       },
       "new\n|", true},
      {"deleted, a new file created (its inode may be the old one's)",
       [](const std::string& path) {
         std::filesystem::remove(path);
         Write(path, "new file, longer than the old\n");
       },
       "new file, longer than the old\n|", true},
      {"rotated, then cut short, before the restart",
       [](const std::string& path) {
         std::filesystem::rename(path, path + ".1");
         Write(path + ".1", "cut\n", false);
         Write(path, "new\n");
       },
       "cut\nnew\n|"},
      {"truncated and written again", [](const std::string& path) { Write(path, "new\n", false); }, "new\n|"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    std::filesystem::remove(path_);
    Write(path_, "first\nsecond\n");
    FollowPosition stopped;
    {
      HostRun first(path_);
      ASSERT_EQ(first.ReadThroughFailures(1), "first\nsecond\n|");
      stopped = first.Position();
    }
    change.apply(path_);
    HostRun second(path_, stopped);
    EXPECT_EQ(second.ReadThroughFailures(1), change.expected);
    // Where the old file cannot be found, the source reports the saved position itself, so the
    // caller learns which file was left and at what byte.
    EXPECT_EQ(second.source.Unread(), change.unread ? std::optional<FollowPosition>(stopped) : std::nullopt);
    // Rotated copies must not stay behind, or the next case could find one of them beside its own
    // log.
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove_all(entry);
  }
}

TEST_F(FollowSourceTest, ARotatedFileIsFoundUnderThePatternsGivenToo) {
  Write(path_, "first\n");
  FollowPosition stopped;
  {
    HostRun first(path_);
    ASSERT_EQ(first.ReadThroughFailures(1), "first\n|");
    stopped = first.Position();
  }
  Write(path_, "second\n");
  std::filesystem::create_directory(folder_ / "old");
  // Neither the folder nor the new name resembles the log's own path, so only a pattern given by
  // the caller can lead to it.
  std::filesystem::rename(path_, folder_ / "old" / "calls-1.txt");
  Write(path_, "new\n");
  {
    FollowSource alone(path_, kQuietMs, stopped);
    std::string error;
    ASSERT_TRUE(alone.Open(error)) << error;
    EXPECT_EQ(alone.Unread(), stopped) << "not found without the pattern";
  }
  FollowSource source(path_, kQuietMs, stopped, 0, {(folder_ / "old").string() + "/*.txt"});
  std::string error;
  ASSERT_TRUE(source.Open(error)) << error;
  EXPECT_EQ(source.Unread(), std::nullopt);
  HostSession session({}, source, nullptr, {}, nullptr, nullptr);
  std::string text;
  char c = 0;
  while (session.context().ReadChar(session.context().hostData, &c) == SMDR_IO_OK) text += c;
  // The loop stops at the first failed read, so having both lines shows that no read failed
  // between the old file and the new one.
  EXPECT_EQ(text, "second\nnew\n");
}

TEST(FileIdentityTest, TheSameFileIsTheSameDeviceAndInodeAndBirthWhereBothHaveOne) {
  struct Case {
    const char* saved;
    const char* now;
    bool same;
  };
  const Case cases[] = {
      {"2049:12", "2049:12", true},
      {"2049:12:1767225600.000000001", "2049:12:1767225600.000000001", true},
      {"2049:12", "2049:12:1767225600.000000001", true},  // a ledger row from before birth times
      {"2049:12:1767225600.000000001", "2049:12", true},  // a file system without them
      {"2049:12:1767225600.000000001", "2049:12:1767225600.000000002", false},  // the inode handed out again
      {"2049:12", "2049:13", false},
      {"2049:12", "2050:12", false},
      {"2049:12:1767225600.000000001", "2049:120:1767225600.000000001", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    // This is more than a comparison of strings: a birth time counts only when both sides have
    // one, and two empty identities are not the same file.
    EXPECT_EQ(SameFile(c.saved, c.now), c.same) << c.saved << " and " << c.now;
  }
}

TEST_F(FollowSourceTest, ARotationDuringARunReadsTheOldFileToItsEndFirst) {
  struct Rotation {
    const char* name;
    const char* old;         // in the file when the run starts
    const char* lateWrite;   // to the old file after its rename
    const char* newFile;
    const char* delivered;   // '|' for a failed read
  };
  // When the old file ends with a whole line, the new one follows without a failed read. After
  // "hal" one read fails first, so the unfinished line is not joined to "three". With an empty new
  // file a second failure follows, for the quiet file.
  const Rotation rotations[] = {
      {"lines written just before the switch", "one\n", "two\n", "three\n", "one\ntwo\nthree\n|"},
      {"an unfinished last line is dropped", "one\nhal", "", "three\n", "one\nhal|three\n|"},
      {"a dropped line is behind the position", "one\nhal", "", "", "one\nhal||"},
  };
  for (const Rotation& rotation : rotations) {
    SCOPED_TRACE(rotation.name);
    std::filesystem::remove(path_);
    Write(path_, rotation.old);
    // The run opens the file before the rename, so it has to go on with the old file under its new
    // name.
    HostRun run(path_);
    std::filesystem::rename(path_, path_ + ".1");
    Write(path_ + ".1", rotation.lateWrite);
    Write(path_, rotation.newFile);
    const std::string delivered = rotation.delivered;
    EXPECT_EQ(run.ReadThroughFailures(static_cast<int>(std::count(delivered.begin(), delivered.end(), '|'))),
              delivered);
    // The path now names the new file, and the offset counts its bytes alone: 6 for "three" with
    // its line end, 0 for the empty one.
    EXPECT_EQ(run.Position(), (FollowPosition{IdentityOf(path_), std::string(rotation.newFile).size()}));
  }
}

}  // namespace
}  // namespace smdr::host
