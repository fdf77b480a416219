#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace smdr {

static bool IsAtoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int NumberOfText(const char* text) {
  while (IsAtoiSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Accumulate towards the signed limit so INT_MIN needs no special case.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) {
      value = limit;  // keep reading digits, the result stays saturated
    }
  }
  return static_cast<int>(negative ? -value : value);
}

static char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(const char* left, const char* right) {
  for (; *left != '\0' && *right != '\0'; ++left, ++right) {
    if (LowerAscii(*left) != LowerAscii(*right)) return false;
  }
  return *left == *right;
}

// The C heap rather than new: a module without exceptions needs nothing of
// the C++ runtime's allocation (whose nothrow new brings the exception
// runtime, and its load-time constructor, into the Windows DLL).
Text::~Text() {
  if (data_ != inline_) std::free(data_);
}

void Text::Clear() {
  length_ = 0;
  data_[0] = '\0';
}

bool Text::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  std::size_t grown = capacity_ * 2;
  if (grown < capacity) grown = capacity;
  char* bigger = static_cast<char*>(std::malloc(grown));
  if (bigger == nullptr) return false;
  std::memcpy(bigger, data_, length_ + 1);
  if (data_ != inline_) std::free(data_);
  data_ = bigger;
  capacity_ = grown;
  return true;
}

void Text::AppendGrowing(const char* bytes, std::size_t count) {
  // Out of memory the line is cut rather than lost; there is nothing better
  // a module without exceptions can do.
  if (!Reserve(length_ + count + 1)) count = capacity_ - length_ - 1;
  std::memcpy(data_ + length_, bytes, count);
  length_ += count;
  data_[length_] = '\0';
}

void Text::AppendNumber(int value, int width) {
  // Digits from the right into a buffer wide enough for INT_MIN and any
  // width the formats use.
  char out[48];
  char* end = out + sizeof out;
  char* first = end;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const int sign = value < 0 ? 1 : 0;
  const long limit = static_cast<long>(sizeof out) - 1;
  const long wanted = width < limit ? width : limit;
  while (end - first + sign < wanted) *--first = '0';
  if (sign != 0) *--first = '-';
  Append(first, static_cast<std::size_t>(end - first));
}

}  // namespace smdr
