// The strict floor every module figure is measured against: one ReadChar
// slot call per byte, through the context as a module reads it. Each
// iteration is a floor pass and a pass of the figure over the same bytes,
// back to back, so both meet the same machine; floor_ratio is the figure's
// speed as a share of the floor's over all the pairs. Both modules' figures
// are taken this way (module_bench.cpp, described_bench.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

#include "buffer_host.h"

namespace smdr::bench {

// Thread CPU time: time the scheduler gave to other work does not count.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The floor: nothing but the slot call, once per byte. The volatile pointer
// makes every call load the context afresh, so the compiler can neither
// hoist nor drop the calls.
inline void FloorPass(BufferHost& host) {
  const HostContext* volatile context = &host.context();
  const std::size_t size = host.size();
  for (std::size_t i = 0; i < size; ++i) {
    const HostContext* const c = context;
    char ch = 0;
    const int32_t result = c->ReadChar(c->hostData, &ch);
    benchmark::DoNotOptimize(ch);
    benchmark::DoNotOptimize(result);
  }
}

// `pass` returns what it counted (lines, calls), which must be
// `expectedPerPass`; `callLines` of the bytes give the calls/s figure.
template <typename Pass>
void MeasureAgainstFloor(benchmark::State& state, std::size_t bytesPerPass, std::uint64_t callLines,
                         BufferHost& host, std::uint64_t expectedPerPass, const char* countError, Pass pass) {
  double floorSeconds = 0;
  double figureSeconds = 0;
  bool countsRight = true;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    host.Rewind();
    FloorPass(host);
    const double between = ThreadSeconds();
    host.Rewind();
    const std::uint64_t counted = pass();
    const double end = ThreadSeconds();
    countsRight = countsRight && counted == expectedPerPass;
    floorSeconds += between - start;
    figureSeconds += end - between;
    state.SetIterationTime(end - between);
  }
  if (!countsRight) state.SkipWithError(countError);
  // Rates over each side's own time, so that a figure's rate divided by its
  // floor's is its floor_ratio (the built-in rates would count both passes).
  const auto passes = static_cast<double>(state.iterations());
  const double bytes = passes * static_cast<double>(bytesPerPass);
  state.counters["figure_bytes_per_second"] = bytes / figureSeconds;
  state.counters["floor_bytes_per_second"] = bytes / floorSeconds;
  state.counters["figure_calls_per_second"] = passes * static_cast<double>(callLines) / figureSeconds;
  state.counters["floor_ratio"] = floorSeconds / figureSeconds;
}

}  // namespace smdr::bench
