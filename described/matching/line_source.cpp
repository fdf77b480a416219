/*
 * Cuts the host's characters into lines, one ReadChar at a time. LineSource carries a partial
 * line, its overflow mark and one pushed-back character between calls, so after a read that fails
 * midway the next call continues the same line.
 */
#include "matching/line_source.h"

namespace smdr::described {

static int FailureOfRead(int32_t result) { return result == SMDR_IO_STOP ? kStopped : kReadFailed; }

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

SourceLine NextLine(LineSource& source, const HostContext& host) {
  char c = 0;
  if (source.hasPushedChar) {
    c = source.pushedChar;
    source.hasPushedChar = false;
  } else {
    const int32_t result = host.ReadChar(host.hostData, &c);
    if (result != SMDR_IO_OK) return {false, 0, false, FailureOfRead(result)};
  }
  int length = source.length;
  while (!IsLineEnd(c)) {
    if (length < kLongestLine) {
      source.buffer[length++] = c;
    } else {
      source.overflowed = true;
    }
    const int32_t result = host.ReadChar(host.hostData, &c);
    if (result != SMDR_IO_OK) {
      source.length = length;
      return {false, 0, false, FailureOfRead(result)};
    }
  }
  const bool overflowed = source.overflowed;
  source.length = 0;
  source.overflowed = false;
  char after = 0;
  const int32_t result = host.ReadChar(host.hostData, &after);
  if (result != SMDR_IO_OK) return {true, length, overflowed, FailureOfRead(result)};
  // Two equal ends are two lines: in LF LF the second is pushed back and ends an empty line on the
  // next call.
  const bool pair = (c == '\r' && after == '\n') || (c == '\n' && after == '\r');
  if (!pair) {
    source.pushedChar = after;
    source.hasPushedChar = true;
  }
  return {true, length, overflowed, 0};
}

}  // namespace smdr::described
