// Line framing of the PBX's output for the described-layouts module, one
// character at a time through ReadChar. Line ends as the first module frames
// them (CR, LF, CR LF or LF CR, settled by the character after); a line
// longer than the buffer is not cut into pieces but reported whole as too
// long, so that its tail can never pass for a line of its own.
#pragma once

#include "description/description.h"
#include "smdr/driver_abi.h"

namespace smdr::described {

inline constexpr int kLineRead = 0;
inline constexpr int kReadFailed = 1;
inline constexpr int kStopped = -1;

struct LineSource {
  char buffer[kLongestLine];
  int length = 0;
  bool overflowed = false;
  char pushedChar = 0;
  bool hasPushedChar = false;
};

struct SourceLine {
  bool hasLine = false;
  int length = 0;
  bool overflowed = false;  // longer than the buffer: buffer[0, length) is its start
  int failure = 0;          // 0, kReadFailed or kStopped
};

// Reads until one line is complete or a read fails. A line whose end was read
// but not the character after it is still delivered, with the failure.
SourceLine NextLine(LineSource& source, const HostContext& host);

}  // namespace smdr::described
