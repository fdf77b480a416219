#include "web/basic_auth.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace smdr::host::web {

static constexpr size_t kLongestPassword = 1024;

static int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

static std::optional<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string bytes;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = Base64Value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

bool SameSecret(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    const char mine = i < given.size() ? given[i] : '\0';
    difference |= static_cast<unsigned char>(mine ^ expected[i]);
  }
  return difference == 0;
}

bool AuthorizationCarries(std::string_view authorization, const std::string& password) {
  constexpr std::string_view kScheme = "Basic ";
  if (authorization.size() < kScheme.size() || authorization.size() > 4 * kLongestPassword) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return false;
    }
  }
  authorization.remove_prefix(kScheme.size());
  while (!authorization.empty() && authorization.front() == ' ') authorization.remove_prefix(1);
  const std::optional<std::string> credentials = Base64Decode(authorization);
  if (!credentials) return false;
  const size_t colon = credentials->find(':');
  if (colon == std::string::npos) return false;
  return SameSecret(std::string_view(*credentials).substr(colon + 1), password);
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the password file " + path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  std::getline(file, line);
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
