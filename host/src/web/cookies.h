// The cookies of a signed-in browser: read from the request's Cookie
// headers, and written HttpOnly, SameSite=Strict, Path=/ and, over TLS,
// Secure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "web/exchange.h"

namespace smdr::host::web {

inline constexpr char kSessionCookie[] = "smdr_session";
// The login form's own token, compared with the form's field, so that a form
// posted from another site (which gets no SameSite=Strict cookie) is refused.
inline constexpr char kLoginCookie[] = "smdr_login";

// The value of the cookie `name`, empty when the request has none.
std::string CookieValue(const Request& request, std::string_view name);

// A Set-Cookie header's value; `maxAgeS` below 0: for the browser's session,
// 0: removed.
std::string SetCookie(std::string_view name, std::string_view value, bool secure, int64_t maxAgeS = -1);

}  // namespace smdr::host::web
