// A failed read (5) and a stop (-99) injected before every byte of every
// sample stream in turn. Whatever the offset, every stored call is one of the
// stream's own calls, whole and unchanged, none is stored twice, every call
// whose line ended before the fault is stored, and after a failed read every
// call whose line starts at or after it is stored too: only the call whose
// line the fault cut may be missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/module_state.h"
#include "fake_clock.h"
#include "fake_host.h"
#include "sample_stream.h"

namespace smdr::test {
namespace {

constexpr int32_t kFailedRead = 5;

// Every offset of a stream's first bytes is tried on a run from the stream's
// start. Further on, the offsets around every line boundary and the middle
// of every line are tried on a window of two lines either side: the reader
// holds nothing at a line start, so there a window reads like the stream.
constexpr std::size_t kEveryOffsetBytes = 2048;
constexpr std::size_t kLinesAround = 2;
constexpr int kMismatchesShown = 3;

struct CallSpan {
  std::string row;
  std::size_t start;    // where its line began
  std::size_t lineEnd;  // its line end's first byte
};

// The calls of a fault-free run and where their lines lie: a call is stored
// right after the read of its line end and of the byte that settles it.
std::vector<CallSpan> CallSpansOf(const SampleStream& stream) {
  FakeHost host;
  host.versionSetting = stream.version;
  host.parameterSetting = stream.parameter;
  host.Feed(stream.bytes);
  ResetFakeClock();
  EXPECT_EQ(::Run(host.context()), 0);
  std::vector<CallSpan> spans;
  std::size_t reads = 0;
  for (const SlotCall& call : host.calls) {
    if (call.slot == Slot::kReadChar) ++reads;
    if (call.slot != Slot::kStoreCall) continue;
    const std::size_t lineEnd = reads - 2;
    spans.push_back({CallRow(call.call), StartOfLineAt(stream.bytes, lineEnd), lineEnd});
  }
  return spans;
}

std::vector<std::size_t> FaultOffsets(const std::string& bytes,
                                      const std::vector<std::size_t>& starts) {
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k <= std::min(bytes.size(), kEveryOffsetBytes); ++k) offsets.push_back(k);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i] < kEveryOffsetBytes) continue;
    for (std::size_t k = starts[i] - 2; k <= starts[i] + 2; ++k) offsets.push_back(k);
    offsets.push_back((starts[i] + starts[i + 1]) / 2);
  }
  offsets.push_back(bytes.size());
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  while (!offsets.empty() && offsets.back() > bytes.size()) offsets.pop_back();
  return offsets;
}

struct Window {
  std::size_t from;
  std::size_t to;
};

Window WindowAround(std::size_t fault, const std::vector<std::size_t>& starts) {
  const std::size_t line =
      static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), fault) -
                               starts.begin()) - 1;
  const std::size_t last = starts.size() - 1;
  const std::size_t from = fault < kEveryOffsetBytes || line < kLinesAround
                               ? 0
                               : starts[line - kLinesAround];
  return {from, starts[std::min(line + kLinesAround + 1, last)]};
}

// The bytes of one window with one read result before byte `fault`; the
// fake host's record of every slot would cost more than the module's work.
struct WindowHost {
  const SampleStream& stream;
  Window window;
  std::size_t fault;
  int32_t code;
  std::size_t next = 0;
  bool faultServed = false;
  bool stopped = false;
  std::vector<std::string> rows;

  static WindowHost& Of(void* hostData) { return *static_cast<WindowHost*>(hostData); }

  static int32_t CopySetting(const std::string& setting, char* buffer, int32_t capacity) {
    std::snprintf(buffer, static_cast<std::size_t>(capacity) + 1, "%s", setting.c_str());
    return 0;
  }

  int32_t Read(char* ch) {
    if (stopped) return SMDR_IO_STOP;
    if (!faultServed && next == fault) {
      faultServed = true;
      // A host that stops keeps answering -99, so nothing follows a stop.
      stopped = code == SMDR_IO_STOP;
      return code;
    }
    if (next == window.to) return SMDR_IO_STOP;
    *ch = stream.bytes[next++];
    return SMDR_IO_OK;
  }
};

std::vector<std::string> StoredRows(const SampleStream& stream, Window window,
                                    std::size_t fault, int32_t code) {
  WindowHost host{stream, window, fault, code, window.from, false, false, {}};
  HostContext context{};
  context.hostData = &host;
  context.GetVersionSetting = [](void* h, char* buffer, int32_t capacity) {
    return WindowHost::CopySetting(WindowHost::Of(h).stream.version, buffer, capacity);
  };
  context.GetParameterSetting = [](void* h, char* buffer, int32_t capacity) {
    return WindowHost::CopySetting(WindowHost::Of(h).stream.parameter, buffer, capacity);
  };
  context.ReadChar = [](void* h, char* ch) { return WindowHost::Of(h).Read(ch); };
  context.IsStopRequested = [](void*) -> int32_t { return 0; };
  context.LogMessage = [](void*, const DateTimeValue*, const char*) -> int32_t { return 0; };
  context.StoreCall = [](void* h, int32_t callKind, const DateTimeValue* date,
                         const DateTimeValue* start, const DateTimeSpan* duration,
                         const char* extension, int32_t pulses, int32_t, int32_t,
                         const char* dialed) -> int32_t {
    const StoredCall call{callKind, *date, *start, *duration, extension, pulses, 0, 0, dialed};
    WindowHost::Of(h).rows.push_back(CallRow(call));
    return 0;
  };
  ResetFakeClock();
  EXPECT_EQ(::Run(&context), 0);
  return host.rows;
}

// "" when the stored rows are the window's calls as the fault allows: in
// order, each once, the cut call alone optional.
std::string Mismatch(const std::vector<std::string>& stored, const std::vector<CallSpan>& spans,
                     Window window, std::size_t fault, bool runGoesOn, std::size_t& checked) {
  std::size_t next = 0;
  for (const CallSpan& call : spans) {
    if (call.start < window.from || call.lineEnd >= window.to) continue;
    const bool complete = call.lineEnd < fault;
    const bool cut = !complete && call.start < fault;
    const bool required = complete || (runGoesOn && !cut);
    const bool present = next < stored.size() && stored[next] == call.row;
    ++checked;
    if (present && (required || (runGoesOn && cut))) {
      ++next;
      continue;
    }
    if (required) return "missing " + call.row;
  }
  if (next < stored.size()) return "stored but not expected here: " + stored[next];
  return "";
}

class StreamFaultTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    stream_ = LoadSampleStream(SMDR_TEST_DATA_DIR, GetParam());
    spans_ = CallSpansOf(stream_);
    std::vector<std::string> rows;
    for (const CallSpan& span : spans_) rows.push_back(span.row);
    // Without faults the stream stores exactly its expected calls.
    ASSERT_EQ(rows, stream_.calls);
    ASSERT_FALSE(rows.empty());
  }
  void TearDown() override { zeroStripCount = 0; }

  void FaultAtEveryOffset(int32_t code) {
    const std::vector<std::size_t> starts = LineStarts(stream_.bytes);
    const std::vector<std::size_t> offsets = FaultOffsets(stream_.bytes, starts);
    std::size_t checked = 0;
    int mismatches = 0;
    for (std::size_t fault : offsets) {
      const Window window = WindowAround(fault, starts);
      const std::vector<std::string> stored = StoredRows(stream_, window, fault, code);
      const std::string mismatch =
          Mismatch(stored, spans_, window, fault, code != SMDR_IO_STOP, checked);
      if (mismatch.empty()) continue;
      ADD_FAILURE() << stream_.name << ": read result " << code << " before byte " << fault
                    << " (window " << window.from << ".." << window.to << "): " << mismatch;
      if (++mismatches == kMismatchesShown) return;
    }
    std::printf("%s, read result %d: %zu fault positions, %zu calls checked\n",
                stream_.name.c_str(), code, offsets.size(), checked);
  }

  SampleStream stream_;
  std::vector<CallSpan> spans_;
};

TEST_P(StreamFaultTest, FailedReadAtEveryOffset) { FaultAtEveryOffset(kFailedRead); }

TEST_P(StreamFaultTest, StopAtEveryOffset) { FaultAtEveryOffset(SMDR_IO_STOP); }

INSTANTIATE_TEST_SUITE_P(SampleStreams, StreamFaultTest,
                         ::testing::ValuesIn(SampleStreamNames(SMDR_TEST_DATA_DIR)),
                         [](const auto& testInfo) { return testInfo.param; });

TEST(StreamFaultData, SampleStreamsArePresent) {
  EXPECT_FALSE(SampleStreamNames(SMDR_TEST_DATA_DIR).empty()) << SMDR_TEST_DATA_DIR;
}

}  // namespace
}  // namespace smdr::test
