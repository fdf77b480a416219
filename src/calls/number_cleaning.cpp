/*
 * Shortens NUL-terminated texts in place: count the leading characters to drop, then close the gap
 * with one shared move.
 */
#include "calls/number_cleaning.h"

#include <cstring>

namespace smdr {

static bool IsBlank(char c) { return c != '\0' && static_cast<signed char>(c) <= 32; }

static void DropFirst(char* text, int count) {
  if (count == 0) return;
  // The ranges may overlap, hence memmove; the extra 1 carries the NUL along.
  std::memmove(text, text + count, std::strlen(text + count) + 1);
}

void TrimLeadingBlanks(char* text) {
  int blanks = 0;
  while (IsBlank(text[blanks])) ++blanks;
  DropFirst(text, blanks);
}

void StripLeadingZeros(char* text, int zeroStripCount) {
  int zeros = 0;
  while (zeros < zeroStripCount && text[zeros] == '0') ++zeros;
  DropFirst(text, zeros);
}

}  // namespace smdr
