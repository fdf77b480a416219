/*
 * Judges a password file by its mode bits and owner and returns the first objection found, so a
 * file with several gets one warning at a time. The overload that takes only a path looks the
 * status up and hands it to the other.
 */
#include "session/secret_file.h"

#include <pwd.h>
#include <unistd.h>

namespace smdr::host {

static std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  if (user != nullptr) return user->pw_name;
  return "uid " + std::to_string(uid);
}

std::string SecretFileWarning(const std::string& path, const struct stat& status) {
  if ((status.st_mode & S_IROTH) != 0) {
    return "the password file " + path + " can be read by other users: let only its owner and its group read it "
           "(chmod 640 " + path + ", the group being the one the service runs as, or chmod 600)";
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "the password file " + path + " can be changed by users other than its owner (chmod go-w " + path + ")";
  }
  // An owner can change the mode and then the content, so even mode 600 leaves the file in that
  // account's hands.
  if (status.st_uid != 0 && status.st_uid != geteuid()) {
    return "the password file " + path + " belongs to " + UserName(status.st_uid) +
           ", who can change it: let it belong to root or to the user that reads it";
  }
  return "";
}

std::string SecretFileWarning(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) return "";
  return SecretFileWarning(path, status);
}

}  // namespace smdr::host
