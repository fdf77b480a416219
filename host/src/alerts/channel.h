// Sending one message through one channel: a mail (SMTP), a webhook POST
// or a syslog line. Each call blocks until the channel accepted or refused.
#pragma once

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

SendResult Send(const Channel& channel, const OutgoingMessage& message);

SendResult SendMail(const Channel& channel, const OutgoingMessage& message);
SendResult SendWebhook(const Channel& channel, const OutgoingMessage& message);
SendResult SendSyslog(const Channel& channel, const OutgoingMessage& message);

// The first line of a password or secret file, without its line end.
bool ReadSecretFile(const std::string& path, std::string& secret, std::string& error);
// Whether a URL's host is this machine's loopback (localhost, 127.x.x.x, ::1).
bool IsLoopbackUrl(const std::string& url);
// libcurl's global set-up, once, before the first transfer of any thread.
void InitCurlOnce();

}  // namespace smdr::host::alerts
