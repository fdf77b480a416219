// The SHA-256 of a whole text, as the tariffs table keeps it.
#pragma once

#include <string>
#include <string_view>

#include "store/file_digest.h"

namespace smdr::host {

inline std::string Sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest.HexDigest();
}

}  // namespace smdr::host
