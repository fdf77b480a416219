/*
 * Turns each layout description that has a fixture into a benchmark stream by repeating the
 * fixture's bytes. The line total comes from scanning the finished stream, and the call total from
 * multiplying the expected rows by the copies. Descriptions lacking either fixture file, or with
 * an empty log, are left out.
 */
#include "described_stream.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace smdr::bench {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are on disk. A file that cannot be opened gives an empty
// string.
static std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The calls section of NAME.expected.csv: its rows after the header, up to
// "# rejected".
static std::uint64_t ExpectedCalls(const fs::path& path) {
  std::istringstream lines(ReadWhole(path));
  std::string line;
  std::uint64_t calls = 0;
  bool header = true;
  while (std::getline(lines, line)) {
    // getline splits at LF only, so a CR left behind would stop "# rejected" from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (header) {
      header = false;
      continue;
    }
    if (line == "# rejected") break;
    ++calls;
  }
  return calls;
}

static std::uint64_t LineEnds(const std::string& bytes) {
  std::uint64_t ends = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    ++ends;
    // Two different end characters in a row are one line end, two equal ones are two: "\r\n"
    // counts 1, "\n\n" counts 2.
    if (i + 1 < bytes.size() && (bytes[i + 1] == '\r' || bytes[i + 1] == '\n') && bytes[i + 1] != bytes[i]) ++i;
  }
  return ends;
}

std::vector<DescribedStream> DescribedStreams(const std::string& layouts, const std::string& fixtures,
                                              std::size_t targetBytes) {
  std::vector<DescribedStream> streams;
  std::error_code ec;
  // A missing directory sets `ec` instead of throwing, and the result is empty.
  for (fs::directory_iterator it(layouts, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".toml") continue;
    const std::string name = it->path().stem().string();
    const fs::path fixture = fs::path(fixtures) / (name + ".smdr");
    const fs::path expected = fs::path(fixtures) / (name + ".expected.csv");
    if (!fs::exists(fixture) || !fs::exists(expected)) continue;
    std::string copy = ReadWhole(fixture);
    // This also keeps the division below from dividing by zero.
    if (copy.empty()) continue;
    // Copies join on a line end of their own.
    if (copy.back() != '\n' && copy.back() != '\r') copy += "\r\n";
    DescribedStream stream;
    stream.name = name;
    stream.description = it->path().string();
    // Rounded down, but at least one copy: a target of 1048576 with 3000 bytes gives 349 copies.
    const std::uint64_t copies = std::max<std::uint64_t>(1, targetBytes / copy.size());
    stream.bytes.reserve(copies * copy.size());
    for (std::uint64_t i = 0; i < copies; ++i) stream.bytes += copy;
    stream.lines = LineEnds(stream.bytes);
    stream.calls = copies * ExpectedCalls(expected);
    streams.push_back(std::move(stream));
  }
  // Directory order is unspecified, so sorting keeps the order the same between runs.
  std::sort(streams.begin(), streams.end(),
            [](const DescribedStream& a, const DescribedStream& b) { return a.name < b.name; });
  return streams;
}

}  // namespace smdr::bench
