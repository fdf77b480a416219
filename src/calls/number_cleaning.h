// Cleaning of the extension and the dialled number before a call is checked.
#pragma once

namespace smdr {

// Removes the leading blanks of a text in place: every byte that is not NUL
// and reads as a signed 8-bit number of at most 32 (0x01-0x20, 0x80-0xFF).
void TrimLeadingBlanks(char* text);

// Removes at most `zeroStripCount` leading '0' characters in place; nothing
// when the count is 0 or negative.
void StripLeadingZeros(char* text, int zeroStripCount);

}  // namespace smdr
