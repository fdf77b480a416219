/*
 * Builds the text of a page key and reads it back. CursorWriter appends parts in the order of the
 * calls; IsCursorShaped() checks an incoming text against the expected parts, and CursorParts()
 * decodes it after that. Neither hex nor decimal contains a dot, so Split() can cut at every dot
 * without any escaping.
 */
#include "query/keyset_cursor.h"

#include <algorithm>

namespace smdr::host {

static bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

static std::vector<std::string> Split(const std::string& cursor) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (true) {
    const size_t dot = cursor.find('.', from);
    parts.push_back(cursor.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

static std::string HexDecode(const std::string& hex) {
  std::string bytes;
  // No digit is checked here: the arithmetic holds for 0-9 and a-f, which IsCursorShaped() has
  // ensured. "4a" gives 4 * 16 + 10 = 74, the byte J.
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return bytes;
}

void CursorWriter::Separate() {
  // A flag and not a test for an empty cursor_: Text("") writes nothing, yet Number(5) after it
  // must give ".5".
  if (!first_) cursor_ += '.';
  first_ = false;
}

CursorWriter& CursorWriter::Text(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  Separate();
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    cursor_ += kHex[byte >> 4];
    cursor_ += kHex[byte & 0x0F];
  }
  return *this;
}

CursorWriter& CursorWriter::Number(int64_t value) {
  Separate();
  cursor_ += std::to_string(value);
  return *this;
}

bool IsCursorShaped(const std::string& cursor, const std::vector<CursorPart>& shape) {
  const std::vector<std::string> parts = Split(cursor);
  if (parts.size() != shape.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (shape[i] == CursorPart::kText) {
      if (part.size() % 2 != 0 || !std::all_of(part.begin(), part.end(), IsHex)) return false;
      continue;
    }
    const size_t digitsFrom = !part.empty() && part[0] == '-' ? 1 : 0;
    // An empty part or a lone minus is refused, and a number of 18 digits always fits in int64_t.
    if (part.size() == digitsFrom || part.size() - digitsFrom > 18) return false;
    if (!std::all_of(part.begin() + static_cast<long>(digitsFrom), part.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> CursorParts(const std::string& cursor, const std::vector<CursorPart>& shape) {
  std::vector<std::string> parts = Split(cursor);
  for (size_t i = 0; i < parts.size() && i < shape.size(); ++i) {
    if (shape[i] == CursorPart::kText) parts[i] = HexDecode(parts[i]);
  }
  return parts;
}

}  // namespace smdr::host
