/*
 * Makes session tokens, checks their shape, and derives two different hashes from them: an unkeyed
 * one for looking a session up and a keyed one for its forms. Both come out as hex through one
 * helper. SameSecret compares secrets without stopping at the first difference.
 */
#include "people/session_token.h"

#include <sodium.h>

#include "people/password_hash.h"

namespace smdr::host::people {

static constexpr size_t kTokenBytes = 32;

static std::string Hex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex also writes a closing NUL, so 32 bytes need 65 characters, of which 64 are
  // kept.
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

std::string NewSessionToken() {
  if (!StartSodium()) return "";
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  std::string text(sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, sizeof bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes, sizeof bytes);
  text.resize(text.size() - 1);
  return text;
}

bool IsSessionToken(std::string_view text) {
  // The encoded length counts the NUL: 32 bytes give 44, less one is 43 characters.
  if (text.size() != sodium_base64_ENCODED_LEN(kTokenBytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING) - 1) {
    return false;
  }
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string TokenDigest(std::string_view token) {
  StartSodium();
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return Hex(digest, sizeof digest);
}

std::string FormTokenOf(std::string_view token) {
  StartSodium();
  static constexpr char kPurpose[] = "smdr-host form token";
  unsigned char digest[32];
  // The token is the hash key and the fixed text the message, so the result differs from
  // TokenDigest of the same token. A token's 43 characters fit the 64 bytes a key may have.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(kPurpose), sizeof kPurpose - 1,
                     reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return Hex(digest, sizeof digest);
}

bool SameSecret(std::string_view given, std::string_view expected) {
  // Unequal lengths are noted, not returned on, and the loop runs over all of the expected text.
  // The note also refuses a shorter text whose padding with NUL happens to match.
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const char mine = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(mine ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace smdr::host::people
