// A dialled number as a person whose role hides its last digits sees it:
// "0912345678" with three hidden is "0912345XXX". The one function every
// reading of calls applies to the numbers it hands out; destinations and
// costs were worked out from the whole number when the call was stored.
#pragma once

#include <string>
#include <string_view>

namespace smdr::host {

// The last `digits` digits (0 to 9) of `number` replaced by X, every other
// byte kept; a number of fewer digits has all of them replaced. `digits` 0
// or less: the number as it is.
std::string MaskedNumber(std::string_view number, int digits);

// The most digits a setting may hide.
inline constexpr int kMostMaskedDigits = 20;

}  // namespace smdr::host
