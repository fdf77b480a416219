// How fast the module reads SMDR output, against the floor that the host
// contract sets: one ReadChar slot call per byte. Every figure reads a
// generated stream through the same slot of BufferHost and is timed in pairs
// with a floor pass over the same bytes; floor_ratio is its share of the
// floor's speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "buffer_host.h"
#include "call_stream.h"
#include "floor_pairs.h"
#include "smdr/layouts.h"
#include "smdr/line_reader.h"
#include "smdr/tokens.h"

namespace smdr::bench {
namespace {

// Call lines per stream: some 14,000 lines, under a megabyte.
constexpr std::uint64_t kCallLinesPerStream = 10000;

struct Stream {
  std::string bytes;
  StreamCounts counts;
};

}  // namespace

static const Stream& StreamOf(Layout layout) {
  static std::map<Layout, Stream> streams;
  auto found = streams.find(layout);
  if (found != streams.end()) return found->second;
  CallStream generator(layout, 2007);
  Stream stream;
  stream.bytes = generator.Generate(kCallLinesPerStream);
  stream.counts = generator.counts();
  return streams.emplace(layout, std::move(stream)).first->second;
}

using Parser = int (*)(const HostContext&, LineReader&, CallRecord&);

static Parser ParserOf(Layout layout) {
  switch (layout) {
    case Layout::kV1:
      return ParseLayoutV1;
    case Layout::kV2:
      return ParseLayoutV2;
    case Layout::kV21:
      return ParseLayoutV21;
    case Layout::kV5:
      return ParseLayoutV5;
    case Layout::kV3:
      return ParseLayoutV3;
    case Layout::kV4:
      return ParseLayoutV4;
    case Layout::kVA:
      return ParseLayoutVA;
    case Layout::kVB:
      return ParseLayoutVB;
  }
  return ParseLayoutV1;
}

// Every figure of this module over its stream: see floor_pairs.h.
template <typename Pass>
static void MeasureAgainstFloor(benchmark::State& state, const Stream& stream, BufferHost& host,
                                std::uint64_t expectedPerPass, const char* countError, Pass pass) {
  MeasureAgainstFloor(state, stream.bytes.size(), stream.counts.callLines, host, expectedPerPass, countError, pass);
}

// The floor against itself: how far apart two identical passes come out on
// this machine, the noise the other ratios carry.
static void Floor(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  MeasureAgainstFloor(state, stream, host, 0, "", [&] {
    FloorPass(host);
    return std::uint64_t{0};
  });
}

static void Framing(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  LineReader reader;
  MeasureAgainstFloor(state, stream, host, stream.counts.lines,
                      "framing found another number of lines than the stream holds", [&] {
                        std::uint64_t lines = 0;
                        ResetLineReader(reader);
                        for (;;) {
                          const NextLineResult next = NextLine(reader, host.context());
                          if (next.hasLine) ++lines;
                          benchmark::DoNotOptimize(reader.buffer);
                          if (next.failure != 0) return lines;
                        }
                      });
}

static void FramingAndTokens(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  LineReader reader;
  MeasureAgainstFloor(state, stream, host, stream.counts.lines,
                      "framing found another number of lines than the stream holds", [&] {
                        std::uint64_t lines = 0;
                        ResetLineReader(reader);
                        for (;;) {
                          const NextLineResult next = NextLine(reader, host.context());
                          if (next.hasLine) {
                            ++lines;
                            // Every token as a view into the line, the way the
                            // parsers take them.
                            int position = 0;
                            for (;;) {
                              const TokenView token =
                                  ScanToken(reader.buffer, position, next.lineLength);
                              benchmark::DoNotOptimize(token);
                              if (token.count == 0) break;
                            }
                          }
                          if (next.failure != 0) return lines;
                        }
                      });
}

static void Parse(benchmark::State& state, Layout layout) {
  const Stream& stream = StreamOf(layout);
  BufferHost host(stream.bytes, VersionSetting(layout));
  const Parser parser = ParserOf(layout);
  LineReader reader;
  CallRecord record;
  MeasureAgainstFloor(state, stream, host, stream.counts.callLines,
                      "the parser accepted another number of calls than the stream holds", [&] {
                        std::uint64_t calls = 0;
                        ResetLineReader(reader);
                        while (parser(host.context(), reader, record) == kParsedCall) {
                          ++calls;
                          benchmark::DoNotOptimize(record);
                        }
                        return calls;
                      });
}

// The whole module on a plain link: parser, checker, the log line of every
// call and StoreCall, with the real clock.
static void WholeRun(benchmark::State& state, Layout layout) {
  const Stream& stream = StreamOf(layout);
  BufferHost host(stream.bytes, VersionSetting(layout));
  MeasureAgainstFloor(state, stream, host, stream.counts.storedCalls,
                      "Run stored another number of calls than the stream holds", [&] {
                        const std::uint64_t before = host.storedCalls;
                        benchmark::DoNotOptimize(Run(&host.context()));
                        return host.storedCalls - before;
                      });
}

static void RegisterAll() {
  // The floor first: every ratio is taken against it.
  benchmark::RegisterBenchmark("floor", Floor)->UseManualTime();
  benchmark::RegisterBenchmark("framing", Framing)->UseManualTime();
  benchmark::RegisterBenchmark("framing+tokens", FramingAndTokens)->UseManualTime();
  for (const Layout layout : kAllLayouts) {
    benchmark::RegisterBenchmark((std::string("parse/") + LayoutName(layout)).c_str(), Parse,
                                 layout)
        ->UseManualTime();
  }
  for (const Layout layout : kAllLayouts) {
    benchmark::RegisterBenchmark((std::string("run/") + LayoutName(layout)).c_str(), WholeRun,
                                 layout)
        ->UseManualTime();
  }
}

}  // namespace smdr::bench

int main(int argc, char** argv) {
  smdr::bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
