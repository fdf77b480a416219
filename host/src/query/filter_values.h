// The values a call filter accepts, checked the same for the command line
// and for a page's query string.
#pragma once

#include <cstddef>
#include <string_view>

namespace smdr::host {

// Texts compared exactly (site, extension, department): at most this long.
inline constexpr size_t kMaxFilterText = 100;
// A dialled-number prefix: 1 to this many digits, * and #.
inline constexpr size_t kMaxNumberPrefix = 32;
// Seconds: longer than any call a PBX prints.
inline constexpr long long kMaxFilterDurationSeconds = 10'000'000;

// The classes a tariff gives calls, separated by ", " (for messages).
const char* CallClassList();
bool IsCallClass(std::string_view text);
bool IsNumberPrefix(std::string_view text);
bool IsFilterText(std::string_view text);

}  // namespace smdr::host
