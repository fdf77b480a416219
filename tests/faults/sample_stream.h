// The sample streams of tests/data as the fault tests use them: the bytes,
// the settings from the .expected header, the calls the stream must store,
// and where each call's line starts and ends.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fake_host.h"

namespace smdr::test {

struct SampleStream {
  std::string name;
  std::string version;
  std::string parameter;
  std::string bytes;
  std::vector<std::string> calls;  // the "call\t..." rows of the .expected file
};

// Every <name>.smdr of `directory` with its .expected, in name order.
std::vector<std::string> SampleStreamNames(const std::string& directory);
SampleStream LoadSampleStream(const std::string& directory, const std::string& name);

// A stored call in the .expected form:
// call<TAB>YYYY-MM-DD<TAB>HH:MM<TAB>seconds<TAB>extension<TAB>pulses<TAB>dialled
std::string CallRow(const StoredCall& call);

// The offsets where lines start when CR, LF, CR LF and LF CR end a line; the
// first is 0 and the last is the stream's length.
std::vector<std::size_t> LineStarts(const std::string& bytes);

// The offset just after the last CR or LF before `offset` (0 if none): where
// the line holding `offset` began.
std::size_t StartOfLineAt(const std::string& bytes, std::size_t offset);

}  // namespace smdr::test
