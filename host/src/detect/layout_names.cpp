/*
 * Matches a --layout value against "auto" and then the fixed names, ignoring ASCII case, and
 * answers with the spelling the constants use.
 */
#include "detect/layout_names.h"

namespace smdr::host {

// Changes a to z alone, whatever the locale; other bytes must match exactly.
static char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

static bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string LayoutNameList() {
  std::string list;
  for (const std::string_view name : kLayoutNames) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

// The kind starts as kRefused, so matching nothing refuses: "ver 21" gives kLayout with "VER 21",
// while "" gives just the error.
LayoutArgument ParseLayoutArgument(std::string_view text) {
  LayoutArgument argument;
  if (EqualIgnoringAsciiCase(text, kAutoLayout)) {
    argument.kind = LayoutArgument::Kind::kAuto;
    argument.name = kAutoLayout;
    return argument;
  }
  for (const std::string_view name : kLayoutNames) {
    if (!EqualIgnoringAsciiCase(text, name)) continue;
    argument.kind = LayoutArgument::Kind::kLayout;
    argument.name = name;
    return argument;
  }
  // The value itself stays out of the message: it may hold anything.
  argument.error = "--layout takes one of " + LayoutNameList() + ", or auto";
  return argument;
}

}  // namespace smdr::host
