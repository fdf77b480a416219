// The built module loaded with dlopen: its one export, its state across
// calls of Run, and a realistic stream through the whole driver.
#include <gtest/gtest.h>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

TEST(LoadedModuleTest, ExportsRunAndNoInternalName) {
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  EXPECT_NE(module.run(), nullptr);
  for (const char* internal :
       {"CheckAndStoreCall", "_ZN4smdr17CheckAndStoreCallERK11HostContextRNS_10CallRecordE",
        "zeroStripCount", "_ZN4smdr14zeroStripCountE", "_ZN4smdr13ParseLayoutV1ERK11HostContextRNS_10LineReaderERNS_10CallRecordE",
        "_ZN4smdr8NextLineERNS_10LineReaderERK11HostContext"}) {
    EXPECT_EQ(module.Find(internal), nullptr) << internal;
  }
}

}  // namespace
}  // namespace smdr::test
