// HTTP Basic authentication against the one password of the server. Any
// user name is taken; the password is compared in constant time and never
// copied anywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "people/session_token.h"

namespace smdr::host::web {

struct BasicCredentials {
  std::string user;
  std::string password;
};
// The name and password of an Authorization header's value of the Basic
// scheme; none when it is not one.
std::optional<BasicCredentials> BasicCredentialsOf(std::string_view authorization);

// Whether `authorization` (the header's value) carries `password`.
bool AuthorizationCarries(std::string_view authorization, const std::string& password);

// Equal texts, in a time that depends only on their lengths.
using people::SameSecret;

// The password from the first line of `path`: false with `error` set (never
// holding the password) when it cannot be read or is empty.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace smdr::host::web
