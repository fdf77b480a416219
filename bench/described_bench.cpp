// How fast the described-layouts module reads each shipped description's
// lines, against the same floor as the first module (floor_pairs.h): the
// whole Run, its description read at its start, its log lines and StoreCall,
// with the real clock, over each description's fixture repeated.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "buffer_host.h"
#include "described_stream.h"
#include "floor_pairs.h"
#include "matching/line_source.h"

extern "C" int32_t SMDR_RUN_CALL Run(const HostContext* context);

namespace smdr::bench {
namespace {

// About a megabyte, as the first module's streams.
constexpr std::size_t kStreamBytes = 1 << 20;

const std::vector<DescribedStream>& Streams() {
  static const std::vector<DescribedStream> streams =
      DescribedStreams(SMDR_LAYOUTS_DIR, SMDR_LAYOUT_FIXTURES_DIR, kStreamBytes);
  return streams;
}

void Floor(benchmark::State& state) {
  const std::string bytes(kStreamBytes, 'x');
  BufferHost host(bytes, "");
  MeasureAgainstFloor(state, bytes.size(), 0, host, 0, "", [&] {
    FloorPass(host);
    return std::uint64_t{0};
  });
}

// The module's line framing alone, over the first description's stream.
void Framing(benchmark::State& state) {
  if (Streams().empty()) {
    state.SkipWithError("no shipped description with a fixture");
    return;
  }
  const DescribedStream& stream = Streams().front();
  BufferHost host(stream.bytes, "");
  described::LineSource source;
  MeasureAgainstFloor(state, stream.bytes.size(), stream.calls, host, stream.lines,
                      "framing found another number of lines than the stream holds", [&] {
                        std::uint64_t lines = 0;
                        source = described::LineSource{};
                        for (;;) {
                          const described::SourceLine line = described::NextLine(source, host.context());
                          if (line.hasLine) ++lines;
                          benchmark::DoNotOptimize(source.buffer);
                          if (line.failure != 0) return lines;
                        }
                      });
}

void WholeRun(benchmark::State& state, const DescribedStream* stream) {
  BufferHost host(stream->bytes, stream->description.c_str());
  MeasureAgainstFloor(state, stream->bytes.size(), stream->calls, host, stream->calls,
                      "Run stored another number of calls than the fixture's copies hold", [&] {
                        const std::uint64_t before = host.storedCalls;
                        benchmark::DoNotOptimize(Run(&host.context()));
                        return host.storedCalls - before;
                      });
}

void RegisterAll() {
  benchmark::RegisterBenchmark("floor", Floor)->UseManualTime();
  benchmark::RegisterBenchmark("described-framing", Framing)->UseManualTime();
  for (const DescribedStream& stream : Streams()) {
    benchmark::RegisterBenchmark(("described/" + stream.name).c_str(), WholeRun, &stream)->UseManualTime();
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
