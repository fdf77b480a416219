// A channel's URL as the settings check it and as messages show it: user
// info and a query string can carry a password or a token, so no message,
// log line or stored error shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smdr::host::alerts {

// scheme://[userinfo@]host[:port][/path][?query][#fragment]
struct UrlParts {
  std::string_view scheme;
  std::optional<std::string_view> userInfo;
  std::string_view host;  // an IPv6 address keeps its brackets
  std::string_view port;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// Empty when `url` has no "scheme://".
std::optional<UrlParts> SplitUrl(std::string_view url);

// `url` with its user info, query and fragment each replaced by "...".
std::string ShownUrl(std::string_view url);
// `text` with every URL in it (scheme://... up to a blank or a quote) as
// ShownUrl shows it: for error texts of libraries that may echo a URL.
std::string MaskUrls(std::string_view text);

// Why a channel's URL holds what belongs in a password or secret file: any
// user info, or a query parameter named like a credential (its name holds
// token, key, secret, pass, pwd, sig, auth, session or cred, in any case).
// Empty when it holds none.
std::string UrlCredentialProblem(std::string_view url);

// localhost, 127.x.x.x or [::1].
bool IsLoopbackHost(std::string_view host);

}  // namespace smdr::host::alerts
