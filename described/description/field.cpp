/*
 * Finds the enum value for a name a description uses by comparing it, case included, with each
 * table entry, whose index is the value.
 */
#include "description/field.h"

namespace smdr::described {

std::optional<Field> FieldNamed(std::string_view name) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::optional<Direction> DirectionNamed(std::string_view name) {
  for (size_t i = 0; i < kDirectionNames.size(); ++i) {
    if (kDirectionNames[i] == name) return static_cast<Direction>(i);
  }
  return std::nullopt;
}

}  // namespace smdr::described
