#include "web/query_string.h"

#include <httplib.h>

#include <cctype>

namespace smdr::host::web {

// The splitting and the decoding are cpp-httplib's. Its decoder keeps a
// broken escape as it stands and reads %uXXXX as well; the pages refuse
// both (a 400 that names the %-escape), so each escape is checked first.
static bool EscapesAreWhole(std::string_view text) {
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 3)) {
    if (at + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 2]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  if (!EscapesAreWhole(text)) return std::nullopt;
  return httplib::detail::decode_url(std::string(text), plusIsSpace);
}

bool ParseQuery(std::string_view query, Parameters& parameters, std::string& error) {
  parameters.clear();
  if (query.size() > kLongestQuery) {
    error = "the query string is too long";
    return false;
  }
  // Not httplib's parse_query_text: it sorts the pairs by name, and splits a
  // pair at every '=' and drops what is empty, so "=v" would become a
  // parameter v and "a==b" the value b.
  error.clear();
  httplib::detail::split(query.data(), query.data() + query.size(), '&', [&](const char* from, const char* to) {
    const std::string_view pair(from, static_cast<size_t>(to - from));
    if (!error.empty() || pair.empty()) return;
    if (parameters.size() == kMostParameters) {
      error = "too many query parameters";
      return;
    }
    const size_t equals = pair.find('=');
    const auto name = PercentDecode(pair.substr(0, equals), true);
    const auto value =
        PercentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!name || !value) {
      error = "a query parameter has a broken %-escape";
      return;
    }
    if (value->size() > kLongestValue) {
      error = "a query parameter is too long";
      return;
    }
    parameters.emplace_back(*name, *value);
  });
  return error.empty();
}

void AppendPercentEncoded(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
}

std::string Link(std::string_view path, const Parameters& parameters) {
  std::string link(path);
  char separator = '?';
  for (const auto& [name, value] : parameters) {
    if (value.empty()) continue;
    link += separator;
    separator = '&';
    AppendPercentEncoded(link, name);
    link += '=';
    AppendPercentEncoded(link, value);
  }
  return link;
}

}  // namespace smdr::host::web
