/*
 * Logs in by a fixed dialogue: each step waits for a prompt in the incoming bytes, pauses, then
 * sends one line. Bytes are read and written one at a time through the host's callbacks, and the
 * first result other than kLoginOk travels up unchanged and ends the login.
 */
#include "link/login.h"

#include <cstring>

#include "platform/clock.h"

namespace smdr {

inline constexpr int kLongestPrompt = 32;
inline constexpr int kAnswerPauseMs = 100;

static int FailureOfRead(int32_t result) {
  return result == SMDR_IO_STOP ? kLoginStopped : kLoginReadFailed;
}

static bool StopRequested(const HostContext& host) {
  return host.IsStopRequested(host.hostData) != 0;
}

// How far a partial match falls back when the next byte breaks it, so that a
// prompt whose start overlaps a broken match (EEnter Password:) is still seen.
static void BuildFallbacks(const char* text, int length, int* fallback) {
  fallback[0] = 0;
  int matched = 0;
  for (int i = 1; i < length; ++i) {
    while (matched > 0 && text[i] != text[matched]) matched = fallback[matched - 1];
    if (text[i] == text[matched]) ++matched;
    // Length of the longest proper prefix of the text that also ends at i: "aab" gives 0, 1, 0.
    fallback[i] = matched;
  }
}

int WaitForText(const HostContext& host, const char* text) {
  if (StopRequested(host)) return kLoginStopped;
  // The bound keeps the length within the fallback array; of a longer text only the first 32
  // characters would be matched.
  const int length = static_cast<int>(strnlen(text, kLongestPrompt));
  int fallback[kLongestPrompt];
  BuildFallbacks(text, length, fallback);
  int matched = 0;
  for (;;) {
    // Asked before each read, so a link that has left state 0 ends the wait without another
    // ReadChar.
    if (host.GetLinkState(host.hostData) != 0) return kLoginLinkChanged;
    char c = 0;
    const int32_t result = host.ReadChar(host.hostData, &c);
    if (result != SMDR_IO_OK) return FailureOfRead(result);
    while (matched > 0 && c != text[matched]) matched = fallback[matched - 1];
    // For "EEnter", the second E breaks the match of length 1, falls back to 0 and counts here as
    // a new first character.
    if (c == text[matched]) ++matched;
    // Tested before the stop request, so a prompt completed by this byte still counts as found.
    if (matched == length) return kLoginOk;
    if (StopRequested(host)) return kLoginStopped;
  }
}

static int WriteByte(const HostContext& host, char byte) {
  const int32_t result = host.WriteBytes(host.hostData, &byte, 1);
  if (result == SMDR_IO_OK) return kLoginOk;
  if (result == SMDR_IO_STOP) return kLoginStopped;
  const DateTimeValue failedAt = CurrentLocalTime();
  host.LogMessage(host.hostData, &failedAt, "Neuspjelo slanje");
  return kLoginLinkChanged;
}

int SendLine(const HostContext& host, const char* text) {
  for (const char* byte = text; *byte != '\0'; ++byte) {
    if (const int result = WriteByte(host, *byte); result != kLoginOk) return result;
  }
  // Reached for an empty text as well, which sends just CR LF.
  if (const int result = WriteByte(host, '\r'); result != kLoginOk) return result;
  return WriteByte(host, '\n');
}

// Waits for a prompt, pauses as a person at the keyboard would, answers.
static int Answer(const HostContext& host, const char* prompt, const char* answer) {
  if (const int result = WaitForText(host, prompt); result != kLoginOk) return result;
  PauseMilliseconds(kAnswerPauseMs);
  return SendLine(host, answer);
}

int LoginToPbx(const HostContext& host, const char* password) {
  const DateTimeValue loginTime = CurrentLocalTime();
  // Windows-1250: 0xC8 is C with caron, 0x9A s with caron.
  host.LogMessage(host.hostData, &loginTime, "\xC8" "ekam na prompt prijave");
  // Each wait starts with nothing matched and reads on after the byte that completed the one
  // before, so the two "-" prompts need two separate dashes.
  if (const int result = Answer(host, "-", " "); result != kLoginOk) return result;
  host.LogMessage(host.hostData, &loginTime, "\xC8" "ekam na unos username-a");
  if (const int result = Answer(host, "-", "SMDR"); result != kLoginOk) return result;
  host.LogMessage(host.hostData, &loginTime, "\xC8" "ekam na unos lozinke");
  if (const int result = Answer(host, "Enter Password:", password); result != kLoginOk) {
    return result;
  }
  PauseMilliseconds(kAnswerPauseMs);
  host.LogMessage(host.hostData, &loginTime, "Uspje\x9A" "no prijavljeno");
  return kLoginOk;
}

}  // namespace smdr
