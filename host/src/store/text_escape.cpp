#include "store/text_escape.h"

#include <iconv.h>

#include <array>

namespace smdr::host {

namespace {

// The UTF-8 form of every byte, worked out once through iconv; empty for a
// byte Windows-1250 does not define.
struct Cp1250Table {
  std::array<std::string, 256> utf8;

  Cp1250Table() {
    iconv_t converter = iconv_open("UTF-8", "WINDOWS-1250");
    for (int byte = 0; byte < 256; ++byte) {
      if (byte < 0x80) {
        utf8[byte] = std::string(1, static_cast<char>(byte));
        continue;
      }
      // Without a converter the upper half of the table stays empty, and those bytes come out
      // escaped instead of converted.
      if (converter == reinterpret_cast<iconv_t>(-1)) continue;
      char in[1] = {static_cast<char>(byte)};
      char outBytes[8] = {};
      char* inPtr = in;
      char* outPtr = outBytes;
      size_t inLeft = 1;
      size_t outLeft = sizeof outBytes;
      // A call with null buffers puts the converter back in its initial state, so one byte's
      // failure cannot affect the next.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        // outLeft is the unused room: byte 0xE1 becomes C3 A1, leaving 6 of 8, so two bytes are
        // kept.
        utf8[byte] = std::string(outBytes, sizeof outBytes - outLeft);
      }
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  }
};

}  // namespace

static const Cp1250Table& Table() {
  // Built on the first call; the language makes that initialization happen once even when threads
  // race for it.
  static const Cp1250Table table;
  return table;
}

static bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

static void AppendHexEscape(std::string& out, unsigned char byte, const char* prefix) {
  static const char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void AppendCp1250AsUtf8(std::string& out, std::string_view text) {
  const Cp1250Table& table = Table();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    if (IsControl(byte) || table.utf8[byte].empty()) {
      AppendHexEscape(out, byte, "\\x");
      continue;
    }
    out += table.utf8[byte];
  }
}

void AppendJsonString(std::string& out, std::string_view text) {
  const Cp1250Table& table = Table();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Tested before the printable range, which contains both characters and would let them through
    // unescaped.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
      continue;
    }
    if (byte >= 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    if (IsControl(byte) || table.utf8[byte].empty()) {
      AppendHexEscape(out, byte, "\\u00");
      continue;
    }
    out += table.utf8[byte];
  }
}

// Bytes from 0x80 up pass unchanged, so multi-byte characters stay whole; the encoding itself is
// not checked.
void AppendEscapedUtf8(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsControl(byte)) {
      AppendHexEscape(out, byte, "\\x");
      continue;
    }
    out += c;
  }
}

// The length of the well-formed UTF-8 character at the start of `text`
// (no overlong forms, no surrogates, nothing above U+10FFFF), 0 when there
// is none.
static size_t Utf8CharacterLength(std::string_view text) {
  const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bounds check makes a character cut off at the end of the text count as malformed instead
  // of reading past it.
  const auto continuation = [&](size_t i) { return i < text.size() && (at(i) & 0xC0) == 0x80; };
  // Needs at least one byte of text; WalkUtf8 calls it only while some remain.
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // C0 and C1 are left out as leads because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && at(1) < 0xA0) return 0;
    // ED A0 and above would encode the surrogates, from U+D800 on.
    if (lead == 0xED && at(1) >= 0xA0) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && at(1) < 0x90) return 0;
    // F4 90 would begin at U+110000, just past the last code point.
    if (lead == 0xF4 && at(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// Walks `text` and hands each well-formed character that is not a control
// to `keep`; a control character or a stray byte goes to `escape`.
template <typename Keep, typename Escape>
static void WalkUtf8(std::string_view text, Keep keep, Escape escape) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = Utf8CharacterLength(text.substr(i));
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F: C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1 || (length == 1 && IsControl(byte))) {
      // A malformed sequence gives up one byte at a time, so the walk picks up again at the next
      // good character: in E2 82 41 the first two bytes are escaped and the A is kept.
      const size_t count = c1 ? 2 : 1;
      escape(text.substr(i, count));
      i += count;
      continue;
    }
    keep(text.substr(i, length));
    i += length;
  }
}

// A C1 character is escaped as both its bytes: U+0085 becomes \xc2\x85.
void AppendCheckedUtf8(std::string& out, std::string_view text) {
  WalkUtf8(
      text, [&out](std::string_view character) { out += character; },
      [&out](std::string_view bytes) {
        for (const char c : bytes) AppendHexEscape(out, static_cast<unsigned char>(c), "\\x");
      });
}

void AppendJsonUtf8String(std::string& out, std::string_view text) {
  WalkUtf8(
      text,
      [&out](std::string_view character) {
        if (character == "\"" || character == "\\") out += '\\';
        out += character;
      },
      // A C1 character as its code point, a stray byte as U+00NN.
      [&out](std::string_view bytes) { AppendHexEscape(out, static_cast<unsigned char>(bytes.back()), "\\u00"); });
}

}  // namespace smdr::host
