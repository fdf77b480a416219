#include "query/number_order.h"

#include "query/sql_dialect.h"

namespace smdr::host {

std::string NumbersAsNumbers(const std::string& expression, Engine engine) {
  const SqlDialect& dialect = DialectOf(engine);
  const std::string& x = expression;
  const std::string notNumber = "(" + x + " = '' OR " + x + dialect.notDigitsPattern + ")";
  // Without leading zeros a longer number is a larger one, and numbers of one
  // length compare as text; the text itself breaks the tie of 7 and 007.
  const std::string digits = "ltrim(" + x + ", '0')";
  return "(" + x + " IS NULL), " + notNumber + ", CASE WHEN " + notNumber + " THEN NULL ELSE length(" + digits +
         ") END, CASE WHEN " + notNumber + " THEN NULL ELSE " + digits + dialect.byteOrder + " END, " + x +
         dialect.byteOrder;
}

}  // namespace smdr::host
