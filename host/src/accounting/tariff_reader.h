// Tariff files: CSV with the header
//   prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from
// A file with any fault is refused whole, naming the first fault as
// FILE:LINE:COLUMN, before a single call is priced with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accounting/tariff.h"

namespace smdr::host::accounting {

// first_s and next_s: whole seconds in this range.
inline constexpr int32_t kMaxIncrementSeconds = 3600;

struct TariffLoad {
  std::optional<Tariff> tariff;
  std::string error;  // "FILE:LINE:COLUMN: what" when refused
};

TariffLoad ReadTariff(std::string_view text, std::string_view fileName);
TariffLoad ReadTariffFile(const std::string& path);

}  // namespace smdr::host::accounting
