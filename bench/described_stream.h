// Streams for the described-layouts module's figures: a shipped
// description's own fixture, its lines repeated until the stream is about a
// megabyte, with the calls it must give (the fixture's expected calls times
// the copies).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smdr::bench {

struct DescribedStream {
  std::string name;
  std::string description;  // the file's path: the module's version setting
  std::string bytes;
  std::uint64_t lines = 0;
  std::uint64_t calls = 0;
};

// Every layouts/NAME.toml with a fixture in `fixtures` (NAME.smdr and
// NAME.expected.csv), by name.
std::vector<DescribedStream> DescribedStreams(const std::string& layouts, const std::string& fixtures,
                                              std::size_t targetBytes);

}  // namespace smdr::bench
