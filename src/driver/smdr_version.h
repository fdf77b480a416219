// The SMDR layout that the version setting names.
#pragma once

namespace smdr {

// The layout codes as the start line shows them; A, B and C are their
// character codes.
enum class SmdrVersion : int {
  kV1 = 1,
  kV2 = 2,
  kV3 = 3,
  kV4 = 4,
  kV5 = 5,
  kV21 = 21,
  kVA = 65,
  kVB = 66,
  kVC = 67,
};

// Whole-text comparison ignoring ASCII case; any other text is layout 1.
SmdrVersion SmdrVersionFromText(const char* versionText);

}  // namespace smdr
