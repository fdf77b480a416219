// The layouts the module reads, by the names its version setting takes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace smdr::host {

// Every layout of the module, in the order a detection reports them. "VER 1"
// is no name the module lists: it falls back to layout 1 for it, as for any
// text it does not know.
inline constexpr std::array<std::string_view, 9> kLayoutNames = {
    "VER 1", "VER 2", "VER 21", "VER 3", "VER 4", "VER 5", "VER A", "VER B", "VER C"};

inline constexpr std::string_view kAutoLayout = "auto";

struct LayoutArgument {
  enum class Kind { kLayout, kAuto, kRefused };
  Kind kind = Kind::kRefused;
  std::string name;   // kLayout: the name as kLayoutNames spells it
  std::string error;  // kRefused: why, with the names that are taken
};

// A --layout value in any letter case: one of kLayoutNames, or "auto".
LayoutArgument ParseLayoutArgument(std::string_view text);

// "VER 1, VER 2, ..., VER C", for messages.
std::string LayoutNameList();

}  // namespace smdr::host
