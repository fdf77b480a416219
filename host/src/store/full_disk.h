// A write refused because the file system holding a file has no room left,
// told apart from other failures and said in the same words wherever it
// happens: "the disk holding PATH is full".
#pragma once

#include <string>

namespace smdr::host {

// The file system holding `path` (its folder, for a file that may not exist
// yet) has less room left than one more write would need.
bool DiskIsFull(const std::string& path);
// "the disk holding PATH is full".
std::string FullDiskText(const std::string& path);
// Whether a failed write to `path` was a full disk: errno ENOSPC, or SQLite's
// SQLITE_FULL, or an I/O error (SQLite says "disk I/O error" when it cannot
// grow its shared-memory file) while the disk has no room.
bool WriteFailedOnFullDisk(int sqliteCode, const std::string& path);
bool ErrnoIsFullDisk(int error, const std::string& path);

}  // namespace smdr::host
