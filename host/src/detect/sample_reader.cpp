#include "detect/sample_reader.h"

#include <vector>

#include "sources/fd_wait.h"

namespace smdr::host {

static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

namespace {

// Counts line ends over the bytes as they come, a CR LF or LF CR pair once.
class LineCounter {
 public:
  explicit LineCounter(Sample& sample, size_t maxLines) : sample_(sample), maxLines_(maxLines) {}

  // Counts from `from` to the end of the bytes; true once maxLines are there.
  bool CountFrom(size_t from) {
    const std::string& bytes = sample_.bytes;
    for (size_t i = from; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (openEnd_ != 0) {
        const char end = openEnd_;
        openEnd_ = 0;
        if (IsLineEnd(c) && c != end) {
          sample_.lineBytes = i + 1;
          continue;
        }
      }
      if (Full()) return true;
      if (!IsLineEnd(c)) continue;
      ++sample_.lines;
      sample_.lineBytes = i + 1;
      openEnd_ = c;
    }
    return Full();
  }

  bool Full() const { return sample_.lines >= maxLines_; }
  // Full, but the last line end came last, and its partner may come next.
  bool AwaitsPartner() const { return Full() && openEnd_ != 0; }

 private:
  Sample& sample_;
  size_t maxLines_;
  char openEnd_ = 0;  // a line end whose partner may come next
};

}  // namespace

Sample ReadSample(Source& source, const SampleLimits& limits) {
  Sample sample;
  LineCounter counter(sample, limits.maxLines);
  std::vector<unsigned char> chunk(limits.chunkBytes);
  const long long deadline = limits.timeoutMs < 0 ? -1 : MonotonicMs() + limits.timeoutMs;
  size_t linesChecked = 0;
  // The sample is the same however the bytes came in chunks: a CR LF cut
  // after its CR is one more read away.
  while (!counter.Full() || counter.AwaitsPartner()) {
    const bool lastRead = counter.Full();
    if (deadline >= 0 && MonotonicMs() >= deadline) return sample;
    size_t got = 0;
    const FillResult result = source.Fill(chunk.data(), chunk.size(), got);
    switch (result) {
      case FillResult::kData:
        break;
      case FillResult::kQuiet:
        if (lastRead) return sample;
        continue;
      case FillResult::kEndOfInput:
      case FillResult::kBroken:
      case FillResult::kStopped:
        sample.ending = result;
        if (!lastRead) sample.lineBytes = sample.bytes.size();
        return sample;
    }
    const size_t from = sample.bytes.size();
    sample.bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
    if (counter.CountFrom(from) || lastRead) continue;
    if (limits.enough && sample.lines >= linesChecked + limits.checkEveryLines) {
      linesChecked = sample.lines;
      if (limits.enough(sample.Lines())) return sample;
    }
  }
  return sample;
}

}  // namespace smdr::host
