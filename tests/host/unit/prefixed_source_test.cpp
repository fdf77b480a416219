// Reading ahead for detection, then serving the same bytes to the module.
#include "sources/prefixed_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "detect/sample_reader.h"
#include "sources/file_source.h"

namespace smdr::host {
namespace {

// Owns one file in /tmp: the constructor creates and fills it and the destructor deletes it, so it
// has to stay in scope while a source still opens it by path.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/smdr_prefixed_XXXXXX";
    // mkstemp replaces the XXXXXX in place, so name has to be a writable array and is copied to
    // path_ only afterwards.
    const int fd = mkstemp(name);
    path_ = name;
    close(fd);
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the constructor returns.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Everything a source gives until it ends, `capacity` bytes a Fill at most.
std::string Drain(Source& source, size_t capacity) {
  std::string bytes;
  std::vector<unsigned char> buffer(capacity);
  // The bound turns a source that never ends into a failure instead of a hang. The longest input
  // here, Lines(2500), has 26390 bytes, far fewer fills than the bound even at one byte each.
  for (int fills = 0; fills < 100000; ++fills) {
    size_t got = 0;
    const FillResult result = source.Fill(buffer.data(), buffer.size(), got);
    if (result != FillResult::kData) {
      EXPECT_EQ(result, FillResult::kEndOfInput);
      return bytes;
    }
    EXPECT_GT(got, 0u);
    EXPECT_LE(got, capacity);
    bytes.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  ADD_FAILURE() << "the source never ended";
  return bytes;
}

std::string Lines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  return bytes;
}

// CR LF and LF CR end one line together, a lone CR or LF ends one too. So LF LF CR is two lines,
// and an unended last line is in the sample but not in its count.
TEST(SampleAndPrefixedSource, SampleHoldsTheFirstLinesAndEveryByteIsServedOnceInOrder) {
  const struct {
    const char* what;
    std::string bytes;
    size_t maxLines;
    std::string sampleLines;
    size_t lines;
  } cases[] = {
      {"CR LF, cut", "a\r\nb\r\nc\r\n", 2, "a\r\nb\r\n", 2},
      {"LF CR, cut", "a\n\rb\n\rc\n\r", 2, "a\n\rb\n\r", 2},
      {"lone CR, all, unended", "a\rb\rc", 5, "a\rb\rc", 2},
      {"blank lines count", "a\n\nb\n", 2, "a\n\n", 2},
      {"CR CR is two lines", "a\r\rb\r", 2, "a\r\r", 2},
      {"LF LF CR", "a\n\n\rb\n", 2, "a\n\n\r", 2},
      {"empty", "", 3, "", 0},
      {"2,000 of 2,500", Lines(2500), 2000, Lines(2000), 2000},
  };
  for (const auto& c : cases) {
    // Chunks of 1 split each two-byte line ending between reads, so the reader has to remember the
    // first half.
    for (const size_t chunk : {1, 3, 64 * 1024}) {
      const std::string what = std::string(c.what) + ", chunks of " + std::to_string(chunk);
      const TempFile file(c.bytes);
      FileSource source(file.path(), 1000);
      std::string error;
      ASSERT_TRUE(source.Open(error)) << error;
      SampleLimits limits;
      limits.maxLines = c.maxLines;
      limits.chunkBytes = chunk;
      const Sample sample = ReadSample(source, limits);
      EXPECT_EQ(sample.Lines(), c.sampleLines) << what;
      EXPECT_EQ(sample.lines, c.lines) << what;

      // Takes sample.bytes and not Lines(), because a chunk can reach past the last sampled line
      // and those bytes cannot be read from the source again.
      PrefixedSource prefixed(sample.bytes, sample.ending, source);
      EXPECT_TRUE(prefixed.Open(error));
      EXPECT_EQ(Drain(prefixed, 2), c.bytes) << what;
    }
  }
}

// The callback is asked after 10, 20 and 30 lines with all lines so far, and its true at 30 stops
// the reading. The file has 100 lines, so no ending was met.
TEST(SampleAndPrefixedSource, EnoughEndsTheSampleEarlyAndLosesNothing) {
  const std::string bytes = Lines(100);
  const TempFile file(bytes);
  FileSource source(file.path(), 1000);
  std::string error;
  ASSERT_TRUE(source.Open(error)) << error;
  SampleLimits limits;
  limits.chunkBytes = 5;
  limits.checkEveryLines = 10;
  std::vector<size_t> asked;
  limits.enough = [&](std::string_view lines) {
    asked.push_back(lines.size());
    return lines.size() >= Lines(30).size();
  };
  const Sample sample = ReadSample(source, limits);
  EXPECT_EQ(sample.Lines(), Lines(30));
  EXPECT_EQ(asked, (std::vector<size_t>{Lines(10).size(), Lines(20).size(), Lines(30).size()}));
  EXPECT_FALSE(sample.ending.has_value());

  PrefixedSource prefixed(sample.bytes, sample.ending, source);
  EXPECT_EQ(prefixed.Name(), "file:" + file.path());
  // The total is that of the whole file, not of what remains after the sample.
  EXPECT_EQ(prefixed.TotalBytes(), bytes.size());
  EXPECT_EQ(Drain(prefixed, 7), bytes);
}

}  // namespace
}  // namespace smdr::host
