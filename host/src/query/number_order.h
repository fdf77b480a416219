// ORDER BY terms that put texts made only of digits first, in the order of
// their value (201 before 1101, at any length), then every other text in
// byte order, then NULL.
#pragma once

#include <string>

#include "query/call_filter.h"

namespace smdr::host {

// `expression` is an SQL text expression (a column), written several times.
std::string NumbersAsNumbers(const std::string& expression, Engine engine = Engine::kSqlite);

}  // namespace smdr::host
