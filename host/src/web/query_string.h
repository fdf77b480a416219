// Query strings and paths: decoding what a browser sends, encoding the links
// the pages write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace smdr::host::web {

inline constexpr size_t kLongestQuery = 4096;
inline constexpr size_t kMostParameters = 32;
inline constexpr size_t kLongestValue = 1024;

using Parameters = std::vector<std::pair<std::string, std::string>>;

// %XX decoded, and '+' as a space when `plusIsSpace`. Empty when a % is not
// followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// name=value pairs separated by '&'; false with `error` set (a plain text
// without any byte of the query) when the query is malformed or too big.
bool ParseQuery(std::string_view query, Parameters& parameters, std::string& error);

// Appends `bytes` with everything but letters, digits and -._~ as %XX.
void AppendPercentEncoded(std::string& out, std::string_view bytes);

// A link: `path` (already encoded) and the parameters whose value is not
// empty, encoded.
std::string Link(std::string_view path, const Parameters& parameters);

}  // namespace smdr::host::web
