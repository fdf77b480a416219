/*
 * Looks the version setting up in a fixed table of texts, ignoring ASCII case; a text without an
 * entry, such as "VER 1" or an empty one, falls through to layout 1.
 */
#include "driver/smdr_version.h"

#include "platform/text.h"

namespace smdr {

SmdrVersion SmdrVersionFromText(const char* versionText) {
  static constexpr struct {
    const char* text;
    SmdrVersion version;
  } kVersions[] = {
      {"VER 2", SmdrVersion::kV2},  {"VER 21", SmdrVersion::kV21}, {"VER 3", SmdrVersion::kV3},
      {"VER 4", SmdrVersion::kV4},  {"VER 5", SmdrVersion::kV5},   {"VER A", SmdrVersion::kVA},
      {"VER B", SmdrVersion::kVB},  {"VER C", SmdrVersion::kVC},
  };
  for (const auto& entry : kVersions) {
    if (EqualsIgnoringAsciiCase(versionText, entry.text)) return entry.version;
  }
  return SmdrVersion::kV1;
}

}  // namespace smdr
