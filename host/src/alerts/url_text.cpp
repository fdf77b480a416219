/*
 * Splits URLs into their parts and uses the result to keep credentials out of shown text and out
 * of configured URLs. SplitUrl is the base: ShownUrl rebuilds a URL from its parts with the
 * sensitive ones replaced by dots, and MaskUrls finds URLs inside free text and passes each
 * through ShownUrl. UrlCredentialProblem looks at the same parts to refuse a URL that carries a
 * credential. Text that does not split as a URL passes through ShownUrl unchanged and raises no
 * problem.
 */
#include "alerts/url_text.h"

#include <algorithm>
#include <cctype>

namespace smdr::host::alerts {

static bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

static bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const size_t mark = url.find("://");
  if (mark == std::string_view::npos || mark == 0 || !IsAlpha(url[0])) return std::nullopt;
  UrlParts parts;
  parts.scheme = url.substr(0, mark);
  if (!std::all_of(parts.scheme.begin(), parts.scheme.end(), IsSchemeChar)) return std::nullopt;
  std::string_view rest = url.substr(mark + 3);
  // Without a path, query or fragment the search gives npos, which min turns into the whole rest.
  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  rest.remove_prefix(authorityEnd);
  // The last @ is the divider, so a password that contains one stays whole: "u:p@w@host" gives the
  // user info "u:p@w" and the host "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  size_t colon = std::string_view::npos;
  // An IPv6 address has colons of its own, so only one right after the closing bracket starts the
  // port: "[::1]:8080" gives the host "[::1]", brackets kept, and the port "8080".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      colon = close + 1;
    }
  } else {
    colon = authority.find(':');
  }
  parts.host = authority.substr(0, colon);
  if (colon != std::string_view::npos) parts.port = authority.substr(colon + 1);
  // The fragment is cut off before the query is looked for, because a ? after the # belongs to the
  // fragment.
  const size_t fragmentAt = rest.find('#');
  if (fragmentAt != std::string_view::npos) {
    parts.fragment = rest.substr(fragmentAt + 1);
    rest = rest.substr(0, fragmentAt);
  }
  const size_t queryAt = rest.find('?');
  if (queryAt != std::string_view::npos) {
    parts.query = rest.substr(queryAt + 1);
    rest = rest.substr(0, queryAt);
  }
  parts.path = rest;
  return parts;
}

std::string ShownUrl(std::string_view url) {
  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts) return std::string(url);
  std::string shown(parts->scheme);
  shown += "://";
  if (parts->userInfo) shown += "...@";
  shown += parts->host;
  if (!parts->port.empty()) {
    shown += ':';
    shown += parts->port;
  }
  shown += parts->path;
  if (parts->query) shown += "?...";
  if (parts->fragment) shown += "#...";
  return shown;
}

static bool EndsUrl(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

std::string MaskUrls(std::string_view text) {
  std::string masked;
  // `copied` marks how far the input has reached the output, and `from` where the next search
  // starts. They differ after a "://" with no scheme before it.
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    const size_t mark = text.find("://", from);
    if (mark == std::string_view::npos) break;
    size_t start = mark;
    while (start > copied && IsSchemeChar(text[start - 1])) --start;
    while (start < mark && !IsAlpha(text[start])) ++start;
    size_t end = mark + 3;
    while (end < text.size() && !EndsUrl(text[end])) ++end;
    // With no scheme found, `copied` stays where it is, so this stretch is appended unchanged with
    // the next piece or at the end.
    if (start < mark) {
      masked.append(text.substr(copied, start - copied));
      masked += ShownUrl(text.substr(start, end - start));
      copied = end;
    }
    from = end;
  }
  masked.append(text.substr(copied));
  return masked;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query parameter's name, percent-decoded and in lower case.
static std::string PlainName(std::string_view name) {
  std::string plain;
  for (size_t i = 0; i < name.size(); ++i) {
    // Decoding stops a name from hiding behind escapes: "%6Bey" becomes "key". A % without two hex
    // digits after it is kept as it stands.
    if (name[i] == '%' && i + 2 < name.size() && HexValue(name[i + 1]) >= 0 && HexValue(name[i + 2]) >= 0) {
      plain += static_cast<char>(HexValue(name[i + 1]) * 16 + HexValue(name[i + 2]));
      i += 2;
      continue;
    }
    plain += name[i] == '+' ? ' ' : name[i];
  }
  std::transform(plain.begin(), plain.end(), plain.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return plain;
}

// Looks for the words anywhere in the name, so "access_token" matches, and so does "monkey"
// through "key". The words are in lower case, which is why the name has to come from PlainName.
static bool NamesACredential(const std::string& name) {
  static const char* const kWords[] = {"token", "key", "secret", "pass", "pwd", "sig", "auth", "session", "cred"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&name](const char* word) { return name.find(word) != std::string::npos; });
}

// Returns the first problem found, or an empty string if there is none.
std::string UrlCredentialProblem(std::string_view url) {
  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts) return "";
  if (parts->userInfo) {
    return "the url holds a user name or password before its host: give the user as user and the password in "
           "the file named by password_file";
  }
  if (!parts->query) return "";
  std::string_view query = *parts->query;
  while (!query.empty()) {
    const size_t end = std::min(query.find_first_of("&;"), query.size());
    const std::string_view parameter = query.substr(0, end);
    // A parameter without = counts as a name as a whole. The message below quotes only this name,
    // so the value does not reach the log or the screen.
    const std::string name = PlainName(parameter.substr(0, std::min(parameter.find('='), parameter.size())));
    if (NamesACredential(name)) {
      return "the url's query parameter \"" + name +
             "\" looks like a credential, which belongs in a password or secret file, not in the url";
    }
    // The last parameter has no separator after it, and min keeps the removal within the string so
    // that the loop ends.
    query.remove_prefix(std::min(end + 1, query.size()));
  }
  return "";
}

// Expects the host as SplitUrl gives it, without a port and with the brackets of an IPv6 address.
// Case is folded because host names ignore it.
bool IsLoopbackHost(std::string_view host) {
  std::string name(host);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return name == "localhost" || name.starts_with("127.") || name == "[::1]";
}

}  // namespace smdr::host::alerts
