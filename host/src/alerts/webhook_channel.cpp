// A webhook: the alert's JSON POSTed with libcurl, with the alert id as
// the idempotency key, given a secret an HMAC-SHA256 of the body, and given
// a user HTTP Basic with the password of its file.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "alerts/channel.h"
#include "alerts/url_text.h"

namespace smdr::host::alerts {

// Each byte gives two lowercase digits, high half first: 0xA7 becomes "a7", so a SHA-256 digest of
// 32 bytes becomes 64 characters.
static std::string Hex(const unsigned char* bytes, unsigned length) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

// Without a write function libcurl prints the response body to standard output. A return other
// than the size offered would fail the transfer, so this claims every byte and drops it.
static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

SendResult SendWebhook(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit) {
  InitCurlOnce();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {false, "cannot start libcurl"};
  CURL* handle = curl.get();
  curl_slist* headers = nullptr;
  auto add = [&headers](const std::string& header) {
    // A failed append returns null and leaves the list as it was, so the old head is kept and can
    // still be freed.
    if (curl_slist* grown = curl_slist_append(headers, header.c_str())) headers = grown;
  };
  add("Content-Type: application/json");
  add("X-Idempotency-Key: " + message.id);
  if (!channel.secretFile.empty()) {
    std::string secret, error;
    if (!ReadSecretFile(channel.secretFile, secret, error)) {
      // The list has no owner until headerList takes it below, so this return must free it by
      // hand.
      curl_slist_free_all(headers);
      return {false, error};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Signs the very bytes that are posted below, so a receiver has to check the raw body, not a
    // reformatted copy.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(message.json.data()), message.json.size(), digest, &length);
    add("X-Signature-SHA256: " + Hex(digest, length));
  }
  // Takes the list only after the last add, because the first append changes the head from null.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, curl_slist_free_all);
  std::string password;
  if (!channel.user.empty()) {
    std::string error;
    if (!ReadSecretFile(channel.passwordFile, password, error)) return {false, error};
    curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_USERNAME, channel.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
  }
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_URL, channel.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which do not mix with threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  if (!LimitTransfer(handle, kWebhookTimeoutMs, limit)) return {false, kPastTheEnd};
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  // libcurl does not copy the body, so message must outlive the transfer; the explicit size saves
  // it from measuring the text.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, message.json.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(message.json.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
  const CURLcode rc = curl_easy_perform(handle);
  // A timeout counts as past the end only if the limit has run out; otherwise it is reported as an
  // ordinary transfer error.
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_OPERATION_TIMEDOUT && PastTheEnd(limit))) {
    return {false, kPastTheEnd};
  }
  if (rc != CURLE_OK) return {false, errorText[0] != '\0' ? errorText : curl_easy_strerror(rc)};
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) return {true, ""};
  return {false, ShownUrl(channel.url) + " answered HTTP " + std::to_string(status)};
}

}  // namespace smdr::host::alerts
