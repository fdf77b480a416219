/*
 * Looks a field up in the record line first, then in its continuations.
 */
#include "description/description.h"

namespace smdr::described {

bool Description::Reads(Field field) const {
  if (record.Reads(field)) return true;
  for (const LineShape& shape : continuations) {
    if (shape.Reads(field)) return true;
  }
  return false;
}

}  // namespace smdr::described
