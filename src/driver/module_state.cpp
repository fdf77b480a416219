#include "driver/module_state.h"

namespace smdr {

// Constant-initialised: nothing runs when the module is loaded.
constinit std::atomic<int32_t> zeroStripCount{0};

}  // namespace smdr
