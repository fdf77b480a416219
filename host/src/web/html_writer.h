// The one writer every shown value passes through. Markup comes only from
// string literals in the page code; every other text is escaped for HTML
// text and attribute values alike (also inside SVG), so a byte from a PBX,
// a file or a request can never open a tag or leave an attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host::web {

// Appends UTF-8 `text` escaped: & < > " ' as entities, control bytes as the
// visible text \xNN, bytes that are not UTF-8 as U+FFFD.
void AppendEscapedText(std::string& out, std::string_view text);
// Appends bytes from the PBX (Windows-1250) as escaped UTF-8.
void AppendEscapedPbxText(std::string& out, std::string_view bytes);

class HtmlWriter {
 public:
  explicit HtmlWriter(std::string& out) : out_(out) {}

  // Markup: a literal only, never a runtime value.
  template <std::size_t N>
  HtmlWriter& Markup(const char (&literal)[N]) {
    out_.append(literal, N - 1);
    return *this;
  }
  HtmlWriter& Text(std::string_view utf8) {
    AppendEscapedText(out_, utf8);
    return *this;
  }
  HtmlWriter& PbxText(std::string_view bytes) {
    AppendEscapedPbxText(out_, bytes);
    return *this;
  }
  HtmlWriter& Number(int64_t value) {
    out_ += std::to_string(value);
    return *this;
  }

 private:
  std::string& out_;
};

}  // namespace smdr::host::web
