// Texts of the module: 8-bit, NUL-terminated, Windows-1250, never decoded.
#pragma once

#include <cstddef>
#include <cstring>

namespace smdr {

// The leading decimal integer of a text as atoi reads it (leading white
// space, an optional sign, digits up to the first other byte; 0 without
// digits), saturated at INT_MAX or INT_MIN instead of overflowing.
int NumberOfText(const char* text);

// Whole-text comparison that ignores the case of ASCII letters only.
bool EqualsIgnoringAsciiCase(const char* left, const char* right);

// A text that grows as needed. The first bytes live inside the record, so the
// log lines of the module never touch the heap.
class Text {
 public:
  Text() = default;
  ~Text();
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  const char* c_str() const { return data_; }
  void Clear();
  void Append(const char* bytes, std::size_t count) {
    // The pieces of a log line fit the inline buffer: plain copies.
    if (length_ + count + 1 > capacity_) {
      AppendGrowing(bytes, count);
      return;
    }
    std::memcpy(data_ + length_, bytes, count);
    length_ += count;
    data_[length_] = '\0';
  }
  void Append(const char* text) { Append(text, std::strlen(text)); }
  // printf's %d (width 0) or %0Nd (width N): at least `width` characters,
  // zero-padded after the sign.
  void AppendNumber(int value, int width);

 private:
  bool Reserve(std::size_t capacity);
  void AppendGrowing(const char* bytes, std::size_t count);

  char inline_[320] = {};
  char* data_ = inline_;
  std::size_t length_ = 0;
  std::size_t capacity_ = sizeof inline_;
};

}  // namespace smdr
