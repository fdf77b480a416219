// Writes a generated SMDR log to a file for the import figures, a line at a
// time, so a log of any size costs no more memory than one line.
//   smdr-bench-stream --layout V1 (--calls N | --megabytes N) --out FILE [--seed S]
// Prints what the log holds as key=value lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call_stream.h"

static int Usage() {
  std::fprintf(stderr,
               "usage: smdr-bench-stream [--layout V1] (--calls N | --megabytes N) --out FILE "
               "[--seed S]\n");
  return 2;
}

int main(int argc, char** argv) {
  smdr::bench::Layout layout = smdr::bench::Layout::kV1;
  unsigned long long calls = 0;
  unsigned long long megabytes = 0;
  unsigned long seed = 2007;
  const char* outPath = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--layout") {
      if (!smdr::bench::LayoutFromText(value, layout)) return Usage();
    } else if (option == "--calls") {
      calls = std::strtoull(value, nullptr, 10);
    } else if (option == "--megabytes") {
      megabytes = std::strtoull(value, nullptr, 10);
    } else if (option == "--seed") {
      seed = std::strtoul(value, nullptr, 10);
    } else if (option == "--out") {
      outPath = value;
    } else {
      return Usage();
    }
  }
  if (argc % 2 != 1 || outPath == nullptr || (calls == 0) == (megabytes == 0)) return Usage();

  std::FILE* out = std::fopen(outPath, "wb");
  if (out == nullptr) {
    std::perror(outPath);
    return 1;
  }
  smdr::bench::CallStream stream(layout, static_cast<std::uint32_t>(seed));
  const unsigned long long byteTarget = megabytes * 1000000ull;
  std::string chunk;
  for (;;) {
    const smdr::bench::StreamCounts& counts = stream.counts();
    if (calls != 0 && counts.callLines >= calls) break;
    if (megabytes != 0 && counts.bytes >= byteTarget) break;
    stream.AppendLine(chunk);
    if (chunk.size() < (1u << 16)) continue;
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) break;
    chunk.clear();
  }
  const bool written = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(outPath);
    return 1;
  }
  const smdr::bench::StreamCounts& counts = stream.counts();
  std::printf("layout=%s\nlines=%llu\ncall_lines=%llu\nstored_calls=%llu\nbytes=%llu\n",
              smdr::bench::LayoutName(layout), static_cast<unsigned long long>(counts.lines),
              static_cast<unsigned long long>(counts.callLines),
              static_cast<unsigned long long>(counts.storedCalls),
              static_cast<unsigned long long>(counts.bytes));
  return 0;
}
