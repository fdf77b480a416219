// The database the web pages are timed over: a million calls of 200
// extensions over two years, in the host's own schema.
#pragma once

#include <string>

namespace smdr::bench {

inline constexpr int kWebCalls = 1000000;
// The first day of the calls; they run for kWebDays days.
inline constexpr const char* kWebFirstDay = "2024-01-01";
inline constexpr int kWebDays = 730;

// Makes the database at `path`, or keeps the one there when it is of this
// schema version and holds kWebCalls calls. False with `error` set.
bool MakeWebDatabase(const std::string& path, std::string& error);

}  // namespace smdr::bench
