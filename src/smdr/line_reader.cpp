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
  for (;;) {
    char c = 0;
    if (reader.hasPushedChar) {
      c = reader.pushedChar;
      reader.pushedChar = 0;
      reader.hasPushedChar = false;
    } else {
      const int32_t result = host.ReadChar(host.hostData, &c);
      if (result != SMDR_IO_OK) return {false, 0, FailureOfRead(result)};
    }

    if (!IsLineEnd(c)) {
      if (reader.length < kLineCapacity) {
        reader.buffer[reader.length++] = c;
      } else {
        reader.length = 0;  // the overflowing byte is dropped as well
      }
      continue;
    }

    const int lineLength = reader.length;
    reader.length = 0;
    char after = 0;
    const int32_t result = host.ReadChar(host.hostData, &after);
    if (result != SMDR_IO_OK) return {true, lineLength, FailureOfRead(result)};
    const bool pair = (c == '\r' && after == '\n') || (c == '\n' && after == '\r');
    if (!pair) {
      reader.pushedChar = after;
      reader.hasPushedChar = true;
    }
    return {true, lineLength, 0};
  }
}

}  // namespace smdr
