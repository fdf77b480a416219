// Mail through libcurl: STARTTLS whenever the server offers it, and
// required off loopback unless the channel says insecure = true.
#include <curl/curl.h>
#include <openssl/evp.h>
#include <time.h>

#include <memory>

#include "alerts/channel.h"
#include "alerts/url_text.h"

namespace smdr::host::alerts {

// RFC 2047: a subject of more than ASCII as UTF-8 in base64, in words short
// enough for a header line.
static std::string EncodedSubject(const std::string& subject) {
  // Control bytes fail this test as well as bytes above 0x7e, so a line break in the subject is
  // encoded instead of ending the header line early.
  bool ascii = true;
  for (const char c : subject) ascii = ascii && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  if (ascii) return subject;
  std::string encoded;
  size_t at = 0;
  while (at < subject.size()) {
    // At most 45 bytes a word, never splitting a UTF-8 character.
    size_t end = std::min(subject.size(), at + 45);
    while (end < subject.size() && end > at && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
    std::string chunk = subject.substr(at, end - at);
    // Base64 gives 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL, hence the
    // + 1. A full 45-byte chunk needs 61 bytes here, and the resize to the returned 60 drops the
    // NUL.
    std::string base64(4 * ((chunk.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                       reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<int>(chunk.size()));
    base64.resize(static_cast<size_t>(length));
    // A line break followed by a space continues the same header on a new line. A full word is 60
    // characters plus 12 of framing, 72 in all, within RFC 2047's limit of 75.
    if (!encoded.empty()) encoded += "\r\n ";
    encoded += "=?UTF-8?B?" + base64 + "?=";
    at = end;
  }
  return encoded;
}

// The offset is written as a fixed +0000, so the time has to come from gmtime_r, not from local
// time.
static std::string DateHeader() {
  const time_t now = time(nullptr);
  tm utc = {};
  gmtime_r(&now, &utc);
  char text[64];
  strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

static std::string AddressList(const std::vector<std::string>& addresses) {
  std::string list;
  for (const std::string& address : addresses) list += (list.empty() ? "" : ", ") + address;
  return list;
}

namespace {
// These deleters let unique_ptr free libcurl's objects on every way out of SendMail, the early
// error returns included.
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
}  // namespace

// curl_slist_append returns null when it runs out of memory and leaves the old list as it was.
// Returning that list keeps it owned, so it is still freed. libcurl copies the text, so callers
// may pass temporaries.
static curl_slist* Append(curl_slist* list, const std::string& text) {
  curl_slist* grown = curl_slist_append(list, text.c_str());
  return grown != nullptr ? grown : list;
}

// Makes one attempt and reports its outcome. libcurl keeps pointers to the recipient list, the
// header list and the mime tree, not copies, so their owners have to live until curl_easy_perform
// has returned.
SendResult SendMail(const Channel& channel, const OutgoingMessage& message, const AttemptLimit& limit) {
  InitCurlOnce();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return {false, "cannot start libcurl"};
  std::string password;
  if (!channel.passwordFile.empty()) {
    std::string error;
    if (!ReadSecretFile(channel.passwordFile, password, error)) return {false, error};
  }
  CURL* handle = curl.get();
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(handle, CURLOPT_URL, channel.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads of the
  // process.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 10L);
  if (!LimitTransfer(handle, kMailTimeoutMs, limit)) return {false, kPastTheEnd};
  const bool mayBePlain = channel.insecure || IsLoopbackUrl(channel.url);
  // CURLUSESSL_TRY goes on in plain text when the server offers no STARTTLS. CURLUSESSL_ALL fails
  // instead with CURLE_USE_SSL_FAILED, which is given its own message below.
  curl_easy_setopt(handle, CURLOPT_USE_SSL, mayBePlain ? static_cast<long>(CURLUSESSL_TRY) : static_cast<long>(CURLUSESSL_ALL));
  if (!channel.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_USERNAME, channel.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
  }
  const std::string from = "<" + channel.from + ">";
  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, from.c_str());
  std::unique_ptr<curl_slist, SlistDeleter> recipients;
  // release() hands the list to Append and reset() takes back its head. As Append returns the old
  // list on failure, ownership is not lost on the way.
  for (const std::string& to : channel.to) recipients.reset(Append(recipients.release(), "<" + to + ">"));
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipients.get());

  curl_slist* headers = nullptr;
  headers = Append(headers, DateHeader());
  headers = Append(headers, "From: " + channel.from);
  headers = Append(headers, "To: " + AddressList(channel.to));
  headers = Append(headers, "Subject: " + EncodedSubject(message.subject));
  // A repeat after a crash between the server's 250 and our mark carries the same id.
  headers = Append(headers, "Message-ID: <" + message.id + "@smdr-host>");
  std::unique_ptr<curl_slist, SlistDeleter> headerList(headers);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());

  std::unique_ptr<curl_mime, MimeDeleter> mime(curl_mime_init(handle));
  curl_mimepart* body = curl_mime_addpart(mime.get());
  curl_mime_data(body, message.text.data(), message.text.size());
  curl_mime_type(body, "text/plain; charset=UTF-8");
  // Quoted-printable turns UTF-8 text into short ASCII lines, so the body does not depend on the
  // server taking 8-bit data or long lines.
  curl_mime_encoder(body, "quoted-printable");
  if (!message.attachmentName.empty()) {
    curl_mimepart* attachment = curl_mime_addpart(mime.get());
    curl_mime_data(attachment, message.attachment.data(), message.attachment.size());
    curl_mime_type(attachment, "text/csv; charset=UTF-8");
    curl_mime_filename(attachment, message.attachmentName.c_str());
    curl_mime_encoder(attachment, "base64");
  }
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());

  const CURLcode rc = curl_easy_perform(handle);
  if (rc == CURLE_OK) return {true, ""};
  // A timeout is reported as the end of the attempt's limit only if that limit has really passed.
  // Otherwise it falls through and is described like other transfer errors.
  if (rc == CURLE_ABORTED_BY_CALLBACK || (rc == CURLE_OPERATION_TIMEDOUT && PastTheEnd(limit))) {
    return {false, kPastTheEnd};
  }
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  // The error buffer holds the more detailed text but can stay empty, in which case the general
  // text for the code is used.
  std::string why = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
  if (rc == CURLE_USE_SSL_FAILED) {
    why = "the mail server " + ShownUrl(channel.url) + " offers no STARTTLS, and TLS is required off loopback "
          "(insecure = true allows a plain connection)";
  }
  // The code is 0 when no server reply was received. With a reply of 550 the text ends in "
  // (server said 550)".
  if (code != 0) why += " (server said " + std::to_string(code) + ")";
  return {false, why};
}

}  // namespace smdr::host::alerts
