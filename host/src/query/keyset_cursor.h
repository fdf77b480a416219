// The text of a keyset page's key, as a link carries it: the values of the
// row that ends a page, text values as lowercase hex (any bytes), numbers
// in decimal, '.' between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

// Whether each part of a cursor is a text or a number.
enum class CursorPart { kText, kNumber };

class CursorWriter {
 public:
  CursorWriter& Text(std::string_view bytes);
  CursorWriter& Number(int64_t value);
  const std::string& cursor() const { return cursor_; }

 private:
  void Separate();
  std::string cursor_;
  bool first_ = true;
};

// Whether `cursor` has exactly the parts of `shape`: hex of whole bytes,
// numbers of at most 18 digits with an optional minus.
bool IsCursorShaped(const std::string& cursor, const std::vector<CursorPart>& shape);

// The parts of a cursor IsCursorShaped() accepted, texts decoded.
std::vector<std::string> CursorParts(const std::string& cursor, const std::vector<CursorPart>& shape);

}  // namespace smdr::host
