// The PBX password for the network link: from a file or SMDR_PASSWORD,
// never from the command line. Error texts never contain it.
#pragma once

#include <string>

namespace smdr::host {

inline constexpr size_t kLongestSetting = 255;

// `file` empty: the environment variable. False with `error` set otherwise.
// A file may end with one line end, which is not part of the password.
bool ReadPbxPassword(const std::string& file, std::string& password, std::string& warning,
                     std::string& error);

}  // namespace smdr::host
