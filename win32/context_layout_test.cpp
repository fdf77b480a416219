// The HostContext as a 32-bit host lays it out: a row of 38 words, built
// here byte offset by byte offset from the contract's numbers rather than
// from the struct, handed to the loaded DLL.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fake_host.h"
#include "loaded_module.h"

namespace smdr::test {
namespace {

constexpr std::size_t kContextBytes = 152;
constexpr unsigned char kReservedFill = 0xA5;  // a word read by mistake is no valid pointer

struct OffsetCase {
  const char* what;
  std::size_t actual;
  std::size_t expected;
};

TEST(Win32ContextLayoutTest, SizesAndOffsetsInThe32BitProcess) {
  const OffsetCase cases[] = {
      {"sizeof(void*)", sizeof(void*), 4},
      {"sizeof(HostContext)", sizeof(HostContext), kContextBytes},
      {"offsetof(HostContext, connectionKind)", offsetof(HostContext, connectionKind), 0x94},
      {"sizeof(DateTimeValue)", sizeof(DateTimeValue), 12},
      {"offsetof(DateTimeValue, status)", offsetof(DateTimeValue, status), 8},
      {"sizeof(DateTimeSpan)", sizeof(DateTimeSpan), 12},
      {"offsetof(DateTimeSpan, status)", offsetof(DateTimeSpan, status), 8},
  };
  for (const OffsetCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

template <typename Slot>
static void PutWord(unsigned char* row, std::size_t offset, Slot value) {
  static_assert(sizeof(value) == 4, "a 32-bit word");
  std::memcpy(row + offset, &value, sizeof(value));
}

// Every word the module uses at its contract offset; every other word filled
// with a pattern that no host would leave there.
static void FillRow(unsigned char* row, const HostContext& slots, int32_t connectionKind) {
  std::memset(row, kReservedFill, kContextBytes);
  PutWord(row, 0x00, slots.hostData);
  PutWord(row, 0x0C, slots.GetVersionSetting);
  PutWord(row, 0x10, slots.GetParameterSetting);
  PutWord(row, 0x40, slots.ReadChar);
  PutWord(row, 0x44, slots.WriteBytes);
  PutWord(row, 0x48, slots.IsStopRequested);
  PutWord(row, 0x50, slots.StoreCall);
  PutWord(row, 0x6C, slots.LogMessage);
  PutWord(row, 0x70, slots.SetLinkFault);
  PutWord(row, 0x74, slots.GetLinkState);
  PutWord(row, 0x78, slots.CloseLink);
  PutWord(row, 0x94, connectionKind);
}

struct LinkCase {
  const char* name;
  int32_t connectionKind;
  bool linkAsked;  // a network link asks GetLinkState every pass
};

TEST(Win32ContextLayoutTest, ModuleReadsEveryWordAtItsOffsetAndWritesNone) {
  const LinkCase cases[] = {
      {"plain link", 0, false},
      {"network link", SMDR_CONNECTION_NETWORK, true},
  };
  LoadedModule module;
  ASSERT_TRUE(module.loaded()) << module.error();
  ASSERT_NE(module.run(), nullptr);
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.Feed("01/02/08 10:15 x y z 201 099 00:02'15 3\r\n");
    HostContext row;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&row);
    FillRow(bytes, *host.context(), c.connectionKind);
    unsigned char before[kContextBytes];
    std::memcpy(before, bytes, kContextBytes);

    EXPECT_EQ(module.run()(&row), 0);

    EXPECT_EQ(std::memcmp(before, bytes, kContextBytes), 0) << "the module wrote to the context";
    EXPECT_EQ(host.CountOf(Slot::kGetLinkState) > 0, c.linkAsked);
    const std::vector<StoredCall> stored = host.StoredCalls();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].extension, "201");
    EXPECT_EQ(stored[0].dialedNumber, "099");
    EXPECT_EQ(stored[0].pulses, 3);
  }
}

}  // namespace
}  // namespace smdr::test
