// Sending one message through one channel: a mail (SMTP), a webhook POST
// or a syslog line. Each call blocks until the channel accepted or refused.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "alerts/alert_rules.h"

namespace smdr::host::alerts {

struct OutgoingMessage {
  std::string id;  // the alert id: the idempotency key and the Message-ID
  std::string subject;
  std::string text;  // the mail's body
  std::string json;  // the webhook's body
  // A mail attachment (a report's CSV); empty name: none.
  std::string attachmentName;
  std::string attachment;
};

struct SendResult {
  bool accepted = false;
  std::string error;  // why not
};

// How long one attempt may last: the channel's own timeout, and never past
// `*endByMs` (wall clock milliseconds), which another thread may bring
// closer while the attempt runs, as a stopping collector does. Null: the
// channel's timeout alone.
struct AttemptLimit {
  const std::atomic<int64_t>* endByMs = nullptr;
};

// Its error shows every url as ShownUrl does.
SendResult Send(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit = {});
// How long one attempt of the channel may take at most (its own timeout).
int64_t AttemptBoundMs(const Channel& channel);
// A receiver that takes longer is taken as down, and tried again later.
inline constexpr int64_t kWebhookTimeoutMs = 15000;
inline constexpr int64_t kMailTimeoutMs = 60000;

SendResult SendMail(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit);
SendResult SendWebhook(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit);
SendResult SendSyslog(const Channel& channel, const OutgoingMessage& message);

// The first line of a password or secret file, without its line end.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error);
// Whether a URL's host is this machine's loopback (localhost, 127.x.x.x, ::1).
bool IsLoopbackUrl(const std::string& url);
// libcurl's global set-up, once, before the first transfer of any thread.
void InitCurlOnce();
// The transfer's timeout: `channelTimeoutMs`, cut to what is left before the
// limit's end, and the transfer aborted once that end has come, should it be
// brought closer meanwhile. False when the end has passed already.
bool LimitTransfer(CURL* curl, int64_t channelTimeoutMs, const AttemptLimit& limit);
// Whether the limit's end has come.
bool PastTheEnd(const AttemptLimit& limit);
// The error of a transfer that the limit's end cut short.
inline constexpr const char* kPastTheEnd = "no answer within the time left before the collector ends";

}  // namespace smdr::host::alerts
