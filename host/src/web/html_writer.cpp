/*
 * Escapes text for HTML in one pass from left to right: runs of plain ASCII are appended whole,
 * well-formed UTF-8 sequences are copied unchanged, and the remaining bytes become entities, a
 * visible \xNN or U+FFFD. PBX bytes that are not all printable ASCII are first converted to UTF-8
 * and then take the same path. Both entry points append to the caller's string and leave what it
 * already holds, so calls can follow one another.
 */
#include "web/html_writer.h"

#include "store/text_escape.h"

namespace smdr::host::web {

static void AppendHex(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

// Length of the UTF-8 sequence starting at `at`, or 0 when it is not one
// (overlong forms and surrogates included).
static size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. A good one, E2 82 AC, goes
  // 0x2, 0x82, 0x20AC and passes.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Printable ASCII that needs no entity: copied in runs, which is most text.
static bool IsPlain(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '&' && byte != '<' && byte != '>' && byte != '"' && byte != '\'';
}

void AppendEscapedText(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t plain = i;
    while (plain < text.size() && IsPlain(static_cast<unsigned char>(text[plain]))) ++plain;
    if (plain > i) {
      out.append(text.data() + i, plain - i);
      i = plain;
      continue;
    }
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        // Only the one bad byte is skipped, so a character after a broken sequence survives: E2 41
        // gives U+FFFD and then A.
        ++i;
        continue;
      }
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
}

void AppendEscapedPbxText(std::string& out, std::string_view bytes) {
  // Printable ASCII reads the same in both encodings: no copy for it.
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  if (ascii) {
    AppendEscapedText(out, bytes);
    return;
  }
  // Conversion must come before escaping; a raw Windows-1250 byte such as 0xE1 would otherwise be
  // judged as UTF-8.
  std::string utf8;
  AppendCp1250AsUtf8(utf8, bytes);
  AppendEscapedText(out, utf8);
}

}  // namespace smdr::host::web
