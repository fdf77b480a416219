// SHA-256 of a file's bytes, to know a tariff already stored.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host::accounting {

// Lower-case hex, 64 characters.
std::string Sha256Hex(std::string_view bytes);

}  // namespace smdr::host::accounting
