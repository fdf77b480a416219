// Reads a layout description (TOML) into a Description, checking every key
// and value: the one reader both the described-layouts module and the host
// use. Errors are "FILE:LINE: what is wrong".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "description/description.h"

namespace smdr::described {

// A description file is small; a larger file is refused unread.
inline constexpr size_t kLongestDescriptionFile = 256 * 1024;

struct DescriptionLoad {
  std::unique_ptr<Description> description;  // null when the file was refused
  std::string error;
};

DescriptionLoad ReadDescriptionFile(const std::string& path);

// The same for a text in memory; `fileName` names it in the messages.
DescriptionLoad ReadDescriptionText(std::string_view text, const std::string& fileName);

// Lower-case a-z, 0-9 and '-', 3 to 40 characters, and not "auto".
bool IsLayoutName(std::string_view name);

}  // namespace smdr::described
