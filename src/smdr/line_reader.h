// Line framing of the PBX's SMDR output, read one character at a time
// through the host's ReadChar.
#pragma once

#include "smdr/driver_abi.h"

namespace smdr {

inline constexpr int kLineCapacity = 1024;

// Results of a layout parser call, and of a read that ended one.
inline constexpr int kParsedCall = 0;
inline constexpr int kReadFailed = 1;
inline constexpr int kStopped = -1;

// The framing state. Line-end characters are never stored; `buffer` is not
// NUL-terminated. The character read ahead to finish a lone CR or LF line end
// belongs to the next line and waits in `pushedChar`.
struct LineReader {
  char buffer[kLineCapacity];
  int length;
  char pushedChar;
  bool hasPushedChar;
};

// Forgets a partly framed line and the character read ahead.
void ResetLineReader(LineReader& reader);

struct NextLineResult {
  bool hasLine;    // buffer[0, lineLength) holds a complete line
  int lineLength;
  int failure;     // 0, or kReadFailed / kStopped when a read failed
};

// Reads until one line is complete. A line end is a CR, an LF, or a CR LF or
// LF CR pair; it is settled by the character after it, which is pushed back
// unless it completes the pair. When the read of that character fails the
// line is still delivered, together with the failure. A line longer than the
// buffer starts over with the bytes that follow the overflowing one.
NextLineResult NextLine(LineReader& reader, const HostContext& host);

}  // namespace smdr
