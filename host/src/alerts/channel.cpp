#include "alerts/channel.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace smdr::host::alerts {

SendResult Send(const Channel& channel, const OutgoingMessage& message) {
  switch (channel.kind) {
    case ChannelKind::kSmtp:
      return SendMail(channel, message);
    case ChannelKind::kWebhook:
      return SendWebhook(channel, message);
    case ChannelKind::kSyslog:
      return SendSyslog(channel, message);
  }
  return {false, "unknown channel kind"};
}

bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  std::getline(file, secret);
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (!secret.empty()) return true;
  error = path + " holds no secret on its first line";
  return false;
}

bool IsLoopbackUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  char* host = nullptr;
  bool loopback = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string name = host;
    loopback = name == "localhost" || name.starts_with("127.") || name == "[::1]" || name == "::1";
  }
  curl_free(host);
  curl_url_cleanup(parsed);
  return loopback;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace smdr::host::alerts
