/*
 * Puts the obstacle to opening a file into a sentence, using stat and access without opening
 * anything, so an answer holds only for the moment of the check. PathProblem and
 * DatabasePathProblem turn to the parent folder when the file is missing; DatabaseReadProblem
 * returns empty then and leaves the wording to its caller. The two database checks also look at
 * the folder of an existing database, since WAL mode keeps files beside it.
 */
#include "store/path_problem.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace smdr::host {

// Works on the text alone: "calls.db" gives ".", "/calls.db" gives "/" and "/srv/smdr/calls.db"
// gives "/srv/smdr".
static std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Empty means that no obstacle was found; callers return that as their own answer or go on to the
// next explanation.
static std::string FolderProblem(const std::string& folder, bool forWriting) {
  struct stat status = {};
  if (stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return "the folder " + folder + " does not exist";
    return "cannot reach the folder " + folder + ": " + strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
  // Making a file in a folder takes both write and search permission on it.
  if (forWriting && access(folder.c_str(), W_OK | X_OK) != 0) return "no permission to write in the folder " + folder;
  return "";
}

std::string PathProblem(const std::string& path, int savedErrno, bool forWriting) {
  struct stat status = {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return path + " is a folder, not a file";
    if (savedErrno == EACCES || savedErrno == EPERM || savedErrno == EROFS) {
      return std::string("no permission to ") + (forWriting ? "write " : "read ") + path;
    }
    return strerror(savedErrno);
  }
  // This errno comes from the stat above; the code of the failed open is in savedErrno.
  if (errno == ENOENT) {
    if (std::string problem = FolderProblem(ParentOf(path), forWriting); !problem.empty()) return problem;
    // A missing file explains only a failed read. An open for writing may be meant to create it,
    // so there the saved error is the answer.
    if (!forWriting) return path + " does not exist";
  }
  return strerror(savedErrno);
}

// "root, mode 644": whose a file or folder is and who may do what with it.
static std::string OwnerText(const struct stat& status) {
  // getpwuid may reuse one static buffer, so the name is copied into a string before another
  // lookup can overwrite it.
  const passwd* user = getpwuid(status.st_uid);
  char mode[8];
  snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
  return (user != nullptr ? std::string(user->pw_name) : "uid " + std::to_string(status.st_uid)) + ", mode " + mode;
}

static std::string ThisUser() {
  const passwd* user = getpwuid(geteuid());
  return user != nullptr ? user->pw_name : "uid " + std::to_string(geteuid());
}

static const char kRunAsWriter[] =
    "run it as a user who may (the package's database belongs to the user smdr: runuser -u smdr -- smdr-host ...)";

// The folder of a database in WAL mode holds its -wal and -shm files too.
static std::string DatabaseFolderProblem(const std::string& folder, const char* doing) {
  struct stat status = {};
  // These cases need no WAL text: FolderProblem words a missing folder or a non-folder, and
  // returns empty for a writable one.
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || access(folder.c_str(), W_OK | X_OK) == 0) {
    return FolderProblem(folder, true);
  }
  return "the folder " + folder + " is not writable for this user (" + ThisUser() + "; the folder belongs to " +
         OwnerText(status) + "), and " + doing + " a database in WAL mode makes its -wal and -shm files there: " +
         kRunAsWriter;
}

std::string DatabasePathProblem(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return path + " is a folder, not a database file";
    if (access(path.c_str(), R_OK | W_OK) != 0) {
      return "no permission to write " + path + " for this user (" + ThisUser() + "; the file belongs to " +
             OwnerText(status) + "): " + kRunAsWriter;
    }
    return DatabaseFolderProblem(ParentOf(path), "writing");
  }
  if (errno != ENOENT) return "cannot reach " + path + ": " + strerror(errno);
  return FolderProblem(ParentOf(path), true);
}

std::string DatabaseReadProblem(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return "";
  if (access(path.c_str(), R_OK) != 0) {
    return "no permission to read " + path + " for this user (" + ThisUser() + "; the file belongs to " +
           OwnerText(status) + "): " + kRunAsWriter;
  }
  // With both files there, a reader needs no folder it may write in.
  if (access((path + "-shm").c_str(), F_OK) == 0 && access((path + "-wal").c_str(), F_OK) == 0) return "";
  const std::string folder = ParentOf(path);
  if (access(folder.c_str(), W_OK | X_OK) == 0) return "";
  return DatabaseFolderProblem(folder, "reading");
}

}  // namespace smdr::host
