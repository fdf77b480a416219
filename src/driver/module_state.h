// The one value that outlives a call of Run.
#pragma once

#include <cstdint>

namespace smdr {

// Leading zeros to strip from dialled numbers: 0 when the module is loaded,
// set from the parameter setting by every Run on a plain link, kept by a Run
// on a network link.
extern int32_t zeroStripCount;

}  // namespace smdr
