/*
 * Routes a message to the sender of its channel's kind and masks the urls in whatever error comes
 * back. The rest is shared groundwork for those senders: reading a secret, one-time libcurl set-up
 * and the time limit of an attempt. That limit joins a fixed timeout with an end time that another
 * thread may move, so the end is read afresh while a transfer runs.
 */
#include "alerts/channel.h"

#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "alerts/url_text.h"

namespace smdr::host::alerts {

static SendResult SendBy(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit) {
  switch (channel.kind) {
    case ChannelKind::kSmtp:
      return SendMail(channel, message, limit);
    case ChannelKind::kWebhook:
      return SendWebhook(channel, message, limit);
    case ChannelKind::kSyslog:
      return SendSyslog(channel, message);
  }
  return {false, "unknown channel kind"};
}

SendResult Send(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit) {
  SendResult result = SendBy(channel, message, limit);
  // libcurl's texts may echo the url; the error is logged and stored.
  result.error = MaskUrls(result.error);
  return result;
}

int64_t AttemptBoundMs(const Channel& channel) {
  switch (channel.kind) {
    case ChannelKind::kSmtp:
      return kMailTimeoutMs;
    case ChannelKind::kWebhook:
      return kWebhookTimeoutMs;
    case ChannelKind::kSyslog:
      // SendSyslog takes no limit, so there is no timeout to report.
      return 0;
  }
  return 0;
}

bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  // Later lines are ignored; an empty file and a blank first line both end in the error below.
  std::getline(file, secret);
  // getline drops only the '\n', so a file with CRLF line ends would leave a '\r' in the secret.
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
  if (!secret.empty()) return true;
  error = path + " holds no secret on its first line";
  return false;
}

bool IsLoopbackUrl(const std::string& url) {
  const std::optional<UrlParts> parts = SplitUrl(url);
  // A url that cannot be split counts as not loopback.
  return parts && IsLoopbackHost(parts->host);
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

static int64_t NowMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// libcurl calls this about once a second even while nothing moves.
static int AbortPastTheEnd(void* endByMs, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer.
  return NowMs() >= static_cast<const std::atomic<int64_t>*>(endByMs)->load() ? 1 : 0;
}

bool PastTheEnd(const AttemptLimit& limit) { return limit.endByMs != nullptr && NowMs() >= limit.endByMs->load(); }

// A server that goes silent without a reset (a firewall dropping its
// packets) is noticed by TCP keepalives on an idle connection and by the
// low-speed limit while an answer is awaited, before the attempt's timeout.
inline constexpr long kKeepaliveIdleS = 10;
inline constexpr long kKeepaliveIntervalS = 5;
inline constexpr long kSilentS = 20;

static void NoticeSilence(CURL* curl) {
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepaliveIdleS);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepaliveIntervalS);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kSilentS);
}

bool LimitTransfer(CURL* curl, int64_t channelTimeoutMs, const AttemptLimit& limit) {
  NoticeSilence(curl);
  int64_t timeoutMs = channelTimeoutMs;
  if (limit.endByMs != nullptr) {
    const int64_t left = limit.endByMs->load() - NowMs();
    // Must return here: libcurl reads a timeout of 0 as no timeout at all.
    if (left <= 0) return false;
    // With a channel timeout of 60000 ms and 5000 ms left, the transfer gets 5000.
    timeoutMs = std::min(timeoutMs, left);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, AbortPastTheEnd);
    // libcurl keeps this pointer, so the atomic must outlive the transfer; the callback only reads
    // it.
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<int64_t>*>(limit.endByMs));
    // libcurl calls the progress function only when NOPROGRESS is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  return true;
}

}  // namespace smdr::host::alerts
