/*
 * Finds a cookie in a request's headers and composes the value of a Set-Cookie header. Both work
 * on plain text without decoding or quoting, so a value must hold no ';'.
 */
#include "web/cookies.h"

namespace smdr::host::web {

static bool SameHeaderName(const std::string& a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

static std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string CookieValue(const Request& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (!SameHeaderName(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      const std::string_view pair = Trimmed(rest.substr(0, end));
      // Without the npos case, end + 1 would wrap to 0 and the loop would never end.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Split at the first '=', so "a=b=c" gives "b=c".
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
      return std::string(pair.substr(equals + 1));
    }
  }
  return "";
}

std::string SetCookie(std::string_view name, std::string_view value, bool secure, int64_t maxAgeS) {
  std::string cookie = std::string(name) + "=" + std::string(value) + "; Path=/; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  // Zero is written out, as it tells the browser to drop the cookie.
  if (maxAgeS >= 0) cookie += "; Max-Age=" + std::to_string(maxAgeS);
  return cookie;
}

}  // namespace smdr::host::web
