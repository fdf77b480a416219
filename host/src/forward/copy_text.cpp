/*
 * Builds COPY text rows: each field writes its separator and then its escaped value, and EndRow
 * closes the line. Text is first made valid UTF-8 in a scratch buffer and escaped from there, so
 * the escapes themselves are never checked as input. EndRow must close a row before the next one
 * begins, or their fields run together in one line.
 */
#include "forward/copy_text.h"

#include <charconv>

namespace smdr::host {

// Returns 0 when no well-formed sequence starts at `at`; a NUL gives 0 too, since PostgreSQL text
// cannot hold it. The second byte's bounds rule out overlong forms: E0 80 80 fails because 80 is
// below A0.
static size_t SequenceLength(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x01 && lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

bool AppendValidUtf8(std::string& out, std::string_view bytes) {
  bool valid = true;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = SequenceLength(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      valid = false;
      // Skipping a single byte keeps what follows: C3 41 gives U+FFFD and then A.
      ++at;
      continue;
    }
    out.append(bytes.data() + at, length);
    at += length;
  }
  return valid;
}

void CopyRows::Separate() {
  if (rowStarted_) data_ += '\t';
  rowStarted_ = true;
}

bool CopyRows::Text(std::string_view bytes) {
  Separate();
  scratch_.clear();
  const bool valid = AppendValidUtf8(scratch_, bytes);
  for (const char c : scratch_) {
    switch (c) {
      // Escaping the backslash keeps a literal \N in the data from being read as NULL.
      case '\\': data_ += "\\\\"; break;
      case '\t': data_ += "\\t"; break;
      case '\n': data_ += "\\n"; break;
      case '\r': data_ += "\\r"; break;
      default: data_ += c;
    }
  }
  return valid;
}

void CopyRows::Bytes(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  Separate();
  // \x followed by hex, its backslash doubled for COPY.
  data_ += "\\\\x";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    data_ += kHex[byte >> 4];
    data_ += kHex[byte & 0x0F];
  }
}

void CopyRows::Integer(int64_t value) {
  Separate();
  // The lowest int64 takes 20 characters, so to_chars cannot run out of room.
  char text[24];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  data_.append(text, end);
}

void CopyRows::Null() {
  Separate();
  data_ += "\\N";
}

void CopyRows::EndRow() {
  data_ += '\n';
  rowStarted_ = false;
  ++rows_;
}

void CopyRows::Clear() {
  data_.clear();
  rows_ = 0;
  rowStarted_ = false;
}

}  // namespace smdr::host
