// Passwords as the accounts keep them: Argon2id through libsodium's
// crypto_pwhash_str, at its INTERACTIVE limits (64 MiB, two passes), salt
// and parameters inside the text. The password itself is never kept.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host::people {

// The longest password taken (a longer one is refused, not cut).
inline constexpr size_t kLongestPassword = 1024;
// The shortest password an account may be given.
inline constexpr size_t kShortestPassword = 8;

// libsodium's set-up, once; false when it cannot start (no random source).
bool StartSodium();

// The "$argon2id$..." text of `password`; empty when libsodium could not
// make it (out of memory).
std::string HashPassword(std::string_view password);

// Whether `password` is the one `hash` was made of. A malformed hash is no
// match. Takes as long for any hash of the same parameters, so a missing
// account (checked against HashOfNoAccount()) looks like a wrong password.
bool PasswordMatches(std::string_view password, const std::string& hash);

// A hash no password matches, of the same cost as a real one.
const std::string& HashOfNoAccount();

}  // namespace smdr::host::people
