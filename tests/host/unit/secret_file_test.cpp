/*
 * Checks when the mode or owner of a password file earns a warning, and that reading the password
 * follows the same rule. The fixture writes a fresh file for every test, and the tests set its
 * mode with chmod, since the mode fopen leaves depends on the umask. SecretFileWarning is asked
 * directly, and ReadPbxPassword has to return the password even when it warns.
 */
#include "session/secret_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/password.h"

namespace smdr::host {
namespace {

struct ModeCase {
  mode_t mode;
  const char* warning;  // what the warning says after the file's name; empty: none
};

// A real file in a folder of its own, removed at the end.
class SecretFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picked over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/smdr-secret-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/password";
    FILE* file = fopen(path_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("s3cret\n", file);
    fclose(file);
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_;
  std::string path_;
};

// Reading by others is reported ahead of writing: 0606 allows both and gets the reading text,
// while 0602 and 0660 get the one about changes.
TEST_F(SecretFileTest, OwnerAndGroupMayReadOthersNeitherReadNorWrite) {
  const ModeCase cases[] = {
      {0600, ""},
      {0640, ""},  // the package's: install -m 640 -o root -g smdr
      {0400, ""},
      {0440, ""},
      {0644, " can be read by other users: let only its owner and its group read it"},
      {0604, " can be read by other users: let only its owner and its group read it"},
      {0606, " can be read by other users: let only its owner and its group read it"},
      {0660, " can be changed by users other than its owner (chmod go-w "},
      {0602, " can be changed by users other than its owner (chmod go-w "},
  };
  for (const ModeCase& c : cases) {
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    const std::string warning = SecretFileWarning(path_);
    if (std::string(c.warning).empty()) {
      EXPECT_EQ(warning, "") << std::oct << c.mode;
      continue;
    }
    // With position 0, rfind can match only at the start, so this is a prefix check; the warning
    // may go on after it.
    EXPECT_EQ(warning.rfind("the password file " + path_ + c.warning, 0), 0u) << std::oct << c.mode << ": " << warning;
  }
}

TEST_F(SecretFileTest, TheCollectorReadsThePasswordAndWarnsByTheSameRule) {
  const ModeCase cases[] = {{0640, ""}, {0604, " can be read by other users"}};
  for (const ModeCase& c : cases) {
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    std::string password, warning, error;
    ASSERT_TRUE(ReadPbxPassword(path_, password, warning, error)) << error;
    EXPECT_EQ(password, "s3cret");
    EXPECT_EQ(warning.empty(), std::string(c.warning).empty()) << std::oct << c.mode << ": " << warning;
    EXPECT_EQ(warning.find("s3cret"), std::string::npos);
  }
}

// Only root can give a file away to another user.
TEST_F(SecretFileTest, AFileOfAnotherUserIsWarnedAbout) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  // A group of -1 leaves the group as it is. Mode 0600 gives no cause to warn, so the warning has
  // to come from the owner.
  ASSERT_EQ(chown(path_.c_str(), 65534, static_cast<gid_t>(-1)), 0);
  const std::string warning = SecretFileWarning(path_);
  EXPECT_NE(warning.find("belongs to"), std::string::npos) << warning;
  EXPECT_NE(warning.find("let it belong to root or to the user that reads it"), std::string::npos) << warning;
}

}  // namespace
}  // namespace smdr::host
