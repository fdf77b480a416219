// The statements of the central store: written once with `?`, sent to
// PostgreSQL with $N.
#include "forward/central_reader.h"

#include <gtest/gtest.h>

namespace smdr::host {
namespace {

TEST(NumberedParameters, EachMarkBecomesItsNumber) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"a = ?", "a = $1"},
      {"a = ? AND b >= ? LIMIT ?", "a = $1 AND b >= $2 LIMIT $3"},
      {"c BETWEEN ?1 AND ?2", "c BETWEEN $1 AND $2"},
      {"x = ?2 OR y = ?1 OR z = ?12", "x = $2 OR y = $1 OR z = $12"},
      {"(a, b) > (?, ?)", "(a, b) > ($1, $2)"},
      {"?", "$1"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberedParameters(c.sql), c.expected) << c.sql;
}

}  // namespace
}  // namespace smdr::host
