#include "smdr/line_reader.h"

namespace smdr {

void ResetLineReader(LineReader& reader) {
  reader.length = 0;
  reader.pushedChar = 0;
  reader.hasPushedChar = false;
}

static int FailureOfRead(int32_t readResult) {
  return readResult == SMDR_IO_STOP ? kStopped : kReadFailed;
}

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

NextLineResult NextLine(LineReader& reader, const HostContext& host) {
  // A character read ahead can only wait at the start of a call, so the
  // per-byte loop below is just "store, read the next".
  char c = 0;
  if (reader.hasPushedChar) {
    c = reader.pushedChar;
    reader.pushedChar = 0;
    reader.hasPushedChar = false;
  } else {
    const int32_t result = host.ReadChar(host.hostData, &c);
    if (result != SMDR_IO_OK) return {false, 0, FailureOfRead(result)};
  }

  // The length lives in a register across the slot calls; the reader holds
  // it again only when a read fails in the middle of a line.
  int length = reader.length;
  while (!IsLineEnd(c)) {
    if (length < kLineCapacity) {
      reader.buffer[length++] = c;
    } else {
      length = 0;  // the overflowing byte is dropped as well
    }
    const int32_t result = host.ReadChar(host.hostData, &c);
    if (result != SMDR_IO_OK) {
      reader.length = length;
      return {false, 0, FailureOfRead(result)};
    }
  }

  reader.length = 0;
  char after = 0;
  const int32_t result = host.ReadChar(host.hostData, &after);
  if (result != SMDR_IO_OK) return {true, length, FailureOfRead(result)};
  const bool pair = (c == '\r' && after == '\n') || (c == '\n' && after == '\r');
  if (!pair) {
    reader.pushedChar = after;
    reader.hasPushedChar = true;
  }
  return {true, length, 0};
}

}  // namespace smdr
