// The UTC times the store writes ("2026-01-05T10:42:07Z") as seconds since
// 1970, for the ages that /metrics shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace smdr::host::health {

// YYYY-MM-DDTHH:MM:SS, a space for the T and a trailing Z or fraction
// allowed; empty for anything else.
std::optional<int64_t> UtcTextSeconds(std::string_view text);

}  // namespace smdr::host::health
