/*
 * Makes and checks password hashes with libsodium; the functions start the library themselves, so
 * callers need no set-up call first.
 */
#include "people/password_hash.h"

#include <sodium.h>

namespace smdr::host::people {

bool StartSodium() {
  // A local static is set once even when threads race. sodium_init() returns 1 when already
  // started, hence >= 0.
  static const bool started = sodium_init() >= 0;
  return started;
}

std::string HashPassword(std::string_view password) {
  if (!StartSodium()) return "";
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return "";
  }
  return hash;
}

bool PasswordMatches(std::string_view password, const std::string& hash) {
  // crypto_pwhash_STRBYTES counts the closing zero, so a text of that length or more cannot be a
  // valid hash.
  if (!StartSodium() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

const std::string& HashOfNoAccount() {
  // Made of random bytes nobody keeps, once.
  static const std::string hash = [] {
    unsigned char secret[32];
    if (!StartSodium()) return std::string();
    randombytes_buf(secret, sizeof secret);
    std::string made = HashPassword(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret));
    sodium_memzero(secret, sizeof secret);
    return made;
  }();
  return hash;
}

}  // namespace smdr::host::people
