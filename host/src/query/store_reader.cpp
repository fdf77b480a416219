/*
 * Optional columns ask IsNull first, since Text and Int alone cannot tell NULL from "" or 0.
 */
#include "query/store_reader.h"

namespace smdr::host {

std::optional<std::string> ReadQuery::OptionalText(int column) const {
  if (rows_->IsNull(column)) return std::nullopt;
  return Text(column);
}

std::optional<int64_t> ReadQuery::OptionalInt(int column) const {
  if (rows_->IsNull(column)) return std::nullopt;
  return Int(column);
}

}  // namespace smdr::host
