/*
 * Checks filter values by plain byte tests, without locale or conversion; an empty text passes
 * none of them.
 */
#include "query/filter_values.h"

namespace smdr::host {

static const std::string_view kCallClasses[] = {"internal", "local",   "national", "mobile",
                                                "international", "premium", "free",     "other"};

const char* CallClassList() { return "internal, local, national, mobile, international, premium, free, other"; }

bool IsCallClass(std::string_view text) {
  for (const std::string_view known : kCallClasses) {
    if (text == known) return true;
  }
  return false;
}

bool IsNumberPrefix(std::string_view text) {
  if (text.empty() || text.size() > kMaxNumberPrefix) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && c != '*' && c != '#') return false;
  }
  return true;
}

bool IsFilterText(std::string_view text) {
  if (text.empty() || text.size() > kMaxFilterText) return false;
  for (const char c : text) {
    // Read as unsigned, bytes from 0x80 up pass, so UTF-8 letters are accepted; where char is
    // signed they would be negative and fall below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace smdr::host
