/*
 * Takes the PBX password from a file or, when no file is named, from SMDR_PASSWORD, and passes
 * either through the same check of length and forbidden bytes.
 */
#include "session/password.h"

#include <cerrno>

#include "session/secret_file.h"
#include "store/path_problem.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace smdr::host {

static bool CheckPassword(const std::string& password, const std::string& from, std::string& error) {
  if (password.size() > kLongestSetting) {
    error = "the PBX password in " + from + " is longer than " + std::to_string(kLongestSetting) +
            " characters; the module takes at most " + std::to_string(kLongestSetting);
    return false;
  }
  for (const char c : password) {
    if (c == '\r' || c == '\n' || c == '\0') {
      error = "the PBX password in " + from + " holds a line end or a NUL byte, which the login "
              "cannot send";
      return false;
    }
  }
  return true;
}

bool ReadPbxPassword(const std::string& file, std::string& password, std::string& warning,
                     std::string& error) {
  if (file.empty()) {
    const char* value = getenv("SMDR_PASSWORD");
    if (value == nullptr) {
      error = "the network link needs the PBX password: put it in a file and pass "
              "--password-file FILE, or set the environment variable SMDR_PASSWORD";
      return false;
    }
    password = value;
    return CheckPassword(password, "SMDR_PASSWORD", error);
  }
  FILE* in = fopen(file.c_str(), "rbe");
  if (in == nullptr) {
    error = "cannot read the password file " + file + ": " + PathProblem(file, errno, false);
    return false;
  }
  struct stat status = {};
  // Asks about the open stream, not the path, so the warning concerns the very file being read. It
  // does not stop the reading.
  if (fstat(fileno(in), &status) == 0) warning = SecretFileWarning(file, status);
  // 259 bytes: even if a longer file is cut here and loses a two-byte line end, 257 remain, still
  // over 255, so CheckPassword refuses it and no shortened password gets through.
  char buffer[kLongestSetting + 4];
  const size_t size = fread(buffer, 1, sizeof buffer, in);
  fclose(in);
  password.assign(buffer, size);
  // "\r\n" is tried first, or the "\r" would stay and be refused.
  if (password.ends_with("\r\n")) {
    password.resize(password.size() - 2);
  } else if (password.ends_with("\n")) {
    password.pop_back();
  }
  return CheckPassword(password, "the file " + file, error);
}

}  // namespace smdr::host
