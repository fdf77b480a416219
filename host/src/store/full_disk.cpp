#include "store/full_disk.h"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace smdr::host {

// Less than this is full: a WAL frame, a page of the shared-memory index,
// a spool line, each need a few KiB at most; SQLite's 16 KiB pages and the
// file system's own blocks round that up.
inline constexpr uint64_t kRoomNeededBytes = 256 * 1024;

static std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool DiskIsFull(const std::string& path) {
  struct statvfs disk = {};
  if (statvfs(path.c_str(), &disk) != 0 && statvfs(FolderOf(path).c_str(), &disk) != 0) return false;
  // Root may write into the blocks a file system keeps back for it.
  const uint64_t blocks = geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
  return blocks * disk.f_frsize < kRoomNeededBytes;
}

std::string FullDiskText(const std::string& path) { return "the disk holding " + path + " is full"; }

bool WriteFailedOnFullDisk(int sqliteCode, const std::string& path) {
  const int primary = sqliteCode & 0xff;
  if (primary == SQLITE_FULL) return true;
  return primary == SQLITE_IOERR && DiskIsFull(path);
}

bool ErrnoIsFullDisk(int error, const std::string& path) {
  if (error == ENOSPC || error == EDQUOT) return true;
  return error == EIO && DiskIsFull(path);
}

}  // namespace smdr::host
