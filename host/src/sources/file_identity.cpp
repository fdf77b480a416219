/*
 * Builds a text identity for a file from statx and compares two of them. Descriptor and path
 * lookups share one routine, so both give the same text for the same file, and SameFile works on
 * the texts alone, which lets a saved one be compared later.
 */
#include "sources/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdio>

namespace smdr::host {

static std::string IdentityOf(const struct statx& status) {
  std::string identity =
      std::to_string(static_cast<uintmax_t>(makedev(status.stx_dev_major, status.stx_dev_minor))) + ":" +
      std::to_string(static_cast<uintmax_t>(status.stx_ino));
  // The kernel sets this bit only when it filled the birth time in; without the check a zero time
  // would pass for a real one.
  if ((status.stx_mask & STATX_BTIME) == 0) return identity;
  char birth[48];
  std::snprintf(birth, sizeof birth, ":%lld.%09u", static_cast<long long>(status.stx_btime.tv_sec),
                static_cast<unsigned>(status.stx_btime.tv_nsec));
  return identity + birth;
}

static std::string IdentityAt(int dirfd, const char* path, int flags) {
  struct statx status = {};
  if (statx(dirfd, path, flags, STATX_INO | STATX_BTIME, &status) != 0) return "";
  if ((status.stx_mask & STATX_INO) == 0) return "";
  return IdentityOf(status);
}

// With AT_EMPTY_PATH and an empty path, statx looks at the descriptor itself, so the answer holds
// even after the file was renamed.
std::string FileIdentity(int fd) { return IdentityAt(fd, "", AT_EMPTY_PATH); }

std::string FileIdentityAt(const std::string& path) { return IdentityAt(AT_FDCWD, path.c_str(), 0); }

// "dev:inode" of an identity.
static std::string_view DeviceAndInode(std::string_view identity) {
  const size_t first = identity.find(':');
  if (first == std::string_view::npos) return identity;
  return identity.substr(0, identity.find(':', first + 1));
}

bool SameFile(std::string_view saved, std::string_view now) {
  // Empty stands for a failed lookup, so two empty identities do not match either.
  if (saved.empty() || now.empty()) return false;
  if (saved == now) return true;
  const std::string_view savedFile = DeviceAndInode(saved), nowFile = DeviceAndInode(now);
  // Both with a birth time and not the same: another file under a reused inode.
  if (savedFile.size() < saved.size() && nowFile.size() < now.size()) return false;
  // At least one side has no birth time here: "2049:131" matches "2049:131:1700000000.000000005".
  return savedFile == nowFile;
}

}  // namespace smdr::host
