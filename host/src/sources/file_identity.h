// Which file a path or descriptor is, across runs: "dev:inode:btime", the
// device and inode as stat(2) gives them and the file's birth time, where
// the file system keeps one ("dev:inode" where it does not). An inode
// number is handed out again once its file is deleted; the birth time tells
// the new file from the old one.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host {

// Empty when the file cannot be looked at.
std::string FileIdentity(int fd);
std::string FileIdentityAt(const std::string& path);

// Whether `now` is the file that had the identity `saved`. An identity
// without a birth time (an older ledger's, or a file system without one)
// is compared by device and inode alone.
bool SameFile(std::string_view saved, std::string_view now);

}  // namespace smdr::host
