// The secrets of a signed-in browser: the session token in its cookie (32
// random bytes, base64url), kept in the database only as its BLAKE2b digest,
// and the form token that every form which changes something carries, made
// from the session token so that it is bound to that session and need not be
// stored.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host::people {

// A new token; empty when there is no random source.
std::string NewSessionToken();
// Whether `text` has the shape of a token (so that nothing else is looked up).
bool IsSessionToken(std::string_view text);
// The digest the database keeps (64 hex digits).
std::string TokenDigest(std::string_view token);
// The form token of a session (64 hex digits).
std::string FormTokenOf(std::string_view token);
// Equal texts, in a time that depends only on their lengths (a password,
// a token).
bool SameSecret(std::string_view given, std::string_view expected);

}  // namespace smdr::host::people
