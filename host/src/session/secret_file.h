// Who may read and change a file that holds a secret (the PBX password, the
// central store's password). Right is a file that belongs to root or to the
// user that reads it, readable by that user and perhaps by its group (the
// package's: install -m 640 -o root -g smdr), readable by no one else and
// writable by its owner alone.
#pragma once

#include <sys/stat.h>

#include <string>

namespace smdr::host {

// What is wrong with the file `path` of this status, or empty when nothing is.
std::string SecretFileWarning(const std::string& path, const struct stat& status);
// The same for the file at `path`; empty when it cannot be looked at (its
// reading then says why).
std::string SecretFileWarning(const std::string& path);

}  // namespace smdr::host
