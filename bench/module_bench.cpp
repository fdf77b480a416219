// How fast the module reads SMDR output, against the floor that the host
// contract sets: one ReadChar slot call per byte. Every figure reads the same
// kind of generated stream through the same slot of BufferHost, so the
// script can put each beside the floor of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "buffer_host.h"
#include "call_stream.h"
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

const Stream& StreamOf(Layout layout) {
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

Parser ParserOf(Layout layout) {
  switch (layout) {
    case Layout::kV1: return ParseLayoutV1;
    case Layout::kV2: return ParseLayoutV2;
    case Layout::kV21: return ParseLayoutV21;
    case Layout::kV5: return ParseLayoutV5;
    case Layout::kV3: return ParseLayoutV3;
    case Layout::kV4: return ParseLayoutV4;
    case Layout::kVA: return ParseLayoutVA;
    case Layout::kVB: return ParseLayoutVB;
  }
  return ParseLayoutV1;
}

void ReportRates(benchmark::State& state, const Stream& stream) {
  const auto passes = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
  state.counters["calls_per_second"] = benchmark::Counter(
      passes * static_cast<double>(stream.counts.callLines), benchmark::Counter::kIsRate);
}

// The floor: nothing but the slot call, once per byte, through the context
// as the module reads it. The volatile pointer makes every call load the
// context afresh, so the compiler can neither hoist nor drop the calls.
void Floor(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  const HostContext* volatile context = &host.context();
  const std::size_t size = stream.bytes.size();
  for (auto _ : state) {
    host.Rewind();
    for (std::size_t i = 0; i < size; ++i) {
      const HostContext* const c = context;
      char ch = 0;
      const int32_t result = c->ReadChar(c->hostData, &ch);
      benchmark::DoNotOptimize(ch);
      benchmark::DoNotOptimize(result);
    }
  }
  ReportRates(state, stream);
}

void Framing(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  LineReader reader;
  std::uint64_t lines = 0;
  for (auto _ : state) {
    host.Rewind();
    ResetLineReader(reader);
    for (;;) {
      const NextLineResult next = NextLine(reader, host.context());
      if (next.hasLine) ++lines;
      benchmark::DoNotOptimize(reader.buffer);
      if (next.failure != 0) break;
    }
  }
  if (lines != state.iterations() * stream.counts.lines) {
    state.SkipWithError("framing found another number of lines than the stream holds");
  }
  ReportRates(state, stream);
}

void FramingAndTokens(benchmark::State& state) {
  const Stream& stream = StreamOf(Layout::kV1);
  BufferHost host(stream.bytes, "");
  LineReader reader;
  char token[kTokenCapacity + 1];
  for (auto _ : state) {
    host.Rewind();
    ResetLineReader(reader);
    for (;;) {
      const NextLineResult next = NextLine(reader, host.context());
      if (next.hasLine) {
        int position = 0;
        while (NextToken(token, reader.buffer, position, next.lineLength) > 0) {
          benchmark::DoNotOptimize(token);
        }
      }
      if (next.failure != 0) break;
    }
  }
  ReportRates(state, stream);
}

void Parse(benchmark::State& state, Layout layout) {
  const Stream& stream = StreamOf(layout);
  BufferHost host(stream.bytes, VersionSetting(layout));
  const Parser parser = ParserOf(layout);
  LineReader reader;
  CallRecord record;
  std::uint64_t calls = 0;
  for (auto _ : state) {
    host.Rewind();
    ResetLineReader(reader);
    while (parser(host.context(), reader, record) == kParsedCall) {
      ++calls;
      benchmark::DoNotOptimize(record);
    }
  }
  if (calls != state.iterations() * stream.counts.callLines) {
    state.SkipWithError("the parser accepted another number of calls than the stream holds");
  }
  ReportRates(state, stream);
}

// The whole module on a plain link: parser, checker, the log line of every
// call and StoreCall, with the real clock.
void WholeRun(benchmark::State& state, Layout layout) {
  const Stream& stream = StreamOf(layout);
  BufferHost host(stream.bytes, VersionSetting(layout));
  for (auto _ : state) {
    host.Rewind();
    benchmark::DoNotOptimize(Run(&host.context()));
  }
  if (host.storedCalls != state.iterations() * stream.counts.storedCalls) {
    state.SkipWithError("Run stored another number of calls than the stream holds");
  }
  ReportRates(state, stream);
}

void RegisterAll() {
  // The floor first: every ratio is taken against it.
  benchmark::RegisterBenchmark("floor", Floor);
  benchmark::RegisterBenchmark("framing", Framing);
  benchmark::RegisterBenchmark("framing+tokens", FramingAndTokens);
  for (const Layout layout : kAllLayouts) {
    benchmark::RegisterBenchmark((std::string("parse/") + LayoutName(layout)).c_str(), Parse,
                                 layout);
  }
  for (const Layout layout : kAllLayouts) {
    benchmark::RegisterBenchmark((std::string("run/") + LayoutName(layout)).c_str(), WholeRun,
                                 layout);
  }
}

}  // namespace
}  // namespace smdr::bench

int main(int argc, char** argv) {
  smdr::bench::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
