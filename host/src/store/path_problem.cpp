#include "store/path_problem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smdr::host {

static std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

static std::string FolderProblem(const std::string& folder, bool forWriting) {
  struct stat status = {};
  if (stat(folder.c_str(), &status) != 0) {
    if (errno == ENOENT) return "the folder " + folder + " does not exist";
    return "cannot reach the folder " + folder + ": " + strerror(errno);
  }
  if (!S_ISDIR(status.st_mode)) return folder + " is not a folder";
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
  if (errno == ENOENT) {
    if (std::string problem = FolderProblem(ParentOf(path), forWriting); !problem.empty()) return problem;
    if (!forWriting) return path + " does not exist";
  }
  return strerror(savedErrno);
}

std::string DatabasePathProblem(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return path + " is a folder, not a database file";
    if (access(path.c_str(), R_OK | W_OK) != 0) return "no permission to write " + path;
    // The journal of WAL mode lives beside the database.
    return FolderProblem(ParentOf(path), true);
  }
  if (errno != ENOENT) return "cannot reach " + path + ": " + strerror(errno);
  return FolderProblem(ParentOf(path), true);
}

}  // namespace smdr::host
