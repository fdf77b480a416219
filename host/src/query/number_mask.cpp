/*
 * Walks back from the end and counts digits only: "12#34" with three to hide becomes "1X#XX".
 */
#include "query/number_mask.h"

namespace smdr::host {

std::string MaskedNumber(std::string_view number, int digits) {
  std::string masked(number);
  for (size_t i = masked.size(); i > 0 && digits > 0; --i) {
    char& c = masked[i - 1];
    if (c < '0' || c > '9') continue;
    c = 'X';
    --digits;
  }
  return masked;
}

}  // namespace smdr::host
