// Writes a generated SMDR log to a file for the import figures, a line at a
// time, so a log of any size costs no more memory than one line.
//   smdr-bench-stream --layout V1 (--calls N | --megabytes N) --out FILE [--seed S]
//                     [--minutes-between M] [--shuffled]
// --minutes-between: the PBX clock moves on M minutes between two calls on
// average (1 unless given), so that the log spans years. --shuffled: the
// same lines in random order (a page header with its headings stays one
// piece), as backlogs of several branches joined in any order; this one
// holds the whole log in memory.
// Prints what the log holds as key=value lines.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "call_stream.h"

static int Usage() {
  std::fprintf(stderr,
               "usage: smdr-bench-stream [--layout V1] (--calls N | --megabytes N) --out FILE "
               "[--seed S] [--minutes-between M] [--shuffled]\n");
  return 2;
}

int main(int argc, char** argv) {
  smdr::bench::Layout layout = smdr::bench::Layout::kV1;
  unsigned long long calls = 0;
  unsigned long long megabytes = 0;
  unsigned long seed = 2007;
  unsigned long minutesBetween = 1;
  bool shuffled = false;
  const char* outPath = nullptr;
  std::vector<char*> arguments(argv, argv + argc);
  for (auto at = arguments.begin(); at != arguments.end(); ++at) {
    if (std::strcmp(*at, "--shuffled") != 0) continue;
    shuffled = true;
    arguments.erase(at);
    break;
  }
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();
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
    } else if (option == "--minutes-between") {
      minutesBetween = std::strtoul(value, nullptr, 10);
      if (minutesBetween == 0) return Usage();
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
  stream.SetMinutesBetweenCalls(static_cast<std::uint32_t>(minutesBetween));
  const unsigned long long byteTarget = megabytes * 1000000ull;
  std::string chunk;
  std::vector<std::size_t> pieceEnds;  // of the shuffled log, into `chunk`
  bool written = true;
  for (;;) {
    const smdr::bench::StreamCounts& counts = stream.counts();
    if (calls != 0 && counts.callLines >= calls) break;
    if (megabytes != 0 && counts.bytes >= byteTarget) break;
    stream.AppendLine(chunk);
    if (shuffled) {
      pieceEnds.push_back(chunk.size());
      continue;
    }
    if (chunk.size() < (1u << 16)) continue;
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) written = false;
    chunk.clear();
  }
  if (shuffled) {
    // Fisher-Yates with the log's own seed, so the same every run.
    std::vector<std::size_t> order(pieceEnds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::uint64_t state = 0x2545F4914F6CDD1Dull ^ seed;
    for (std::size_t i = order.size(); i > 1; --i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::swap(order[i - 1], order[state % i]);
    }
    std::string joined;
    joined.reserve(chunk.size());
    for (const std::size_t piece : order) {
      const std::size_t begin = piece == 0 ? 0 : pieceEnds[piece - 1];
      joined.append(chunk, begin, pieceEnds[piece] - begin);
    }
    chunk.swap(joined);
  }
  written = written && std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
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
