/*
 * Finds a header by its exact name; the first match wins, null means none.
 */
#include "web/exchange.h"

namespace smdr::host::web {

const std::string* Response::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace smdr::host::web
