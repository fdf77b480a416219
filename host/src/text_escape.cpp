/*
 * Appends text to the caller's string as UTF-8 or as the inside of a JSON string, without clearing
 * what is there. Two functions read bytes as Windows-1250 and look the non-ASCII ones up in a
 * table shared by both; the third takes text that is UTF-8 already. Control bytes, and bytes
 * without a table entry, become hex escapes, so no byte is dropped.
 */
#include "text_escape.h"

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
      // Without a converter the upper half stays empty, and its bytes are later written as
      // escapes.
      if (converter == reinterpret_cast<iconv_t>(-1)) continue;
      char in[1] = {static_cast<char>(byte)};
      char outBytes[8] = {};
      char* inPtr = in;
      char* outPtr = outBytes;
      size_t inLeft = 1;
      size_t outLeft = sizeof outBytes;
      // Puts the converter back in its initial state, so a failed byte cannot affect the next.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) {
        // iconv lowers outLeft by what it wrote: 0xE1 becomes C3 A1, leaving 6 of 8, so two bytes
        // are kept.
        utf8[byte] = std::string(outBytes, sizeof outBytes - outLeft);
      }
    }
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  }
};

}  // namespace

static const Cp1250Table& Table() {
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

}  // namespace smdr::host
