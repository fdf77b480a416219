// The one value that outlives a call of Run, shared by every Run of the
// loaded module.
#pragma once

#include <atomic>
#include <cstdint>

namespace smdr {

// Leading zeros to strip from dialled numbers: 0 when the module is loaded,
// set from the parameter setting by every Run on a plain link as it starts,
// kept by a Run on a network link, read for every call stored. Atomic, so
// that Runs on other threads read the old count or the new one.
extern std::atomic<int32_t> zeroStripCount;

}  // namespace smdr
