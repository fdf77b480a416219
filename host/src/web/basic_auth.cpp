/*
 * Reads the user name and password out of an HTTP Basic header, and the server's password from the
 * first line of a file. A header passes a length limit, the scheme's name, Base64 decoding and the
 * split at the colon; failing any step gives no credentials, without saying which.
 */
#include "web/basic_auth.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>

namespace smdr::host::web {

// Limits the password file's line directly and the header to four times as much, 4096 bytes. A
// password of 1024 bytes takes 1368 in Base64, so room is left for the user name.
static constexpr size_t kLongestPassword = 1024;

// OpenSSL's decoder, fed whole: it refuses a byte outside the alphabet and a
// '=' before the end. Credentials without their padding (some clients leave
// it off) get it back first.
static std::optional<std::string> Base64Decode(std::string_view text) {
  std::string padded(text);
  // One character left over carries 6 bits, less than a byte, so no padding can complete it.
  if (padded.size() % 4 == 1) return std::nullopt;
  while (padded.size() % 4 != 0) padded += '=';
  std::string bytes(padded.size() / 4 * 3, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> context(EVP_ENCODE_CTX_new(),
                                                                          EVP_ENCODE_CTX_free);
  if (context == nullptr) return std::nullopt;
  EVP_DecodeInit(context.get());
  int length = 0;
  int rest = 0;
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  if (EVP_DecodeUpdate(context.get(), out, &length, reinterpret_cast<const unsigned char*>(padded.data()),
                       static_cast<int>(padded.size())) < 0 ||
      EVP_DecodeFinal(context.get(), out + length, &rest) != 1) {
    return std::nullopt;
  }
  // The buffer was sized for full groups of four; padding means fewer bytes. "YWI=" has room for 3
  // and yields the 2 of "ab".
  bytes.resize(static_cast<size_t>(length + rest));
  return bytes;
}

std::optional<BasicCredentials> BasicCredentialsOf(std::string_view authorization) {
  constexpr std::string_view kScheme = "Basic ";
  if (authorization.size() < kScheme.size() || authorization.size() > 4 * kLongestPassword) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    // The scheme's name is matched in any case. The cast matters: tolower is undefined for a
    // negative char.
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return std::nullopt;
    }
  }
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  const std::optional<std::string> credentials = Base64Decode(authorization);
  if (!credentials) return std::nullopt;
  // The first colon ends the user name, so a password may hold colons: "a:b:c" gives "a" and
  // "b:c".
  const size_t colon = credentials->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{credentials->substr(0, colon), credentials->substr(colon + 1)};
}

bool AuthorizationCarries(std::string_view authorization, const std::string& password) {
  const std::optional<BasicCredentials> credentials = BasicCredentialsOf(authorization);
  return credentials && SameSecret(credentials->password, password);
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the password file " + path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  std::getline(file, line);
  // A file with Windows line ends leaves a '\r' here; it goes before the empty check, so a bare
  // line end counts as no password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = "the password file " + path + " holds no password on its first line";
    return false;
  }
  if (line.size() > kLongestPassword) {
    error = "the password in " + path + " is longer than 1024 bytes";
    return false;
  }
  password = std::move(line);
  return true;
}

}  // namespace smdr::host::web
