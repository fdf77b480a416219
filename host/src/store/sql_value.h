// A value bound to one `?` of a statement, in SQLite or in PostgreSQL: a text
// (bytes, exact length) or an integer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace smdr::host {

using SqlValue = std::variant<std::string, int64_t>;

}  // namespace smdr::host
