// The lines the module read and passed over without a word. A line that is
// no call of the layout (a heading, a ruler, a call line with a stray byte
// in it) is dropped by the module silently, as it must be; the host sees
// every byte it hands over and every call line the module logs, so it can
// tell which lines those were.
//
// Only lines that look like a call line of some layout are handed on (of
// the first module's layouts; see KeepEveryLineWithDigits for the others): they
// hold digits and the duration's mark between minutes and seconds (') as
// every call line of the eight layouts does, and no incoming-call marker.
// So blank lines, rulers, column titles and page headings (a date and a
// page number, no duration), internal calls printed without a duration and
// incoming calls, which the layouts pass over by design, are not.
//
// A line is known for settled once the module has asked for the byte two
// past its line end (it reads one byte beyond a line end to tell CR LF from
// a lone CR, and logs a line it takes for a call before it reads on), or
// once a read has failed after it (the module then takes or drops what it
// has), or when the run is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace smdr::host {

class DroppedLines {
 public:
  // Bytes the module has read, in order; `at` is the input's offset of the
  // first. Line ends are CR and LF, as the module frames them.
  void Feed(const unsigned char* bytes, size_t count, uint64_t at);
  // The module logged a call line (taken, refused or not stored) when it had
  // read the input through its last line end at `lineEnd` (an offset just
  // after a line end).
  void Claim(uint64_t lineEnd) { claims_.push_back(lineEnd); }
  // The line being read was cut off (a broken connection, a rotated file
  // that ended mid-line): the module forgot it, and so does this.
  void Forget();
  // A described layout's lines: the module logs every line it skips by
  // design, so any other line with a digit that gave no call is kept,
  // whatever its shape.
  void KeepEveryLineWithDigits() {
    required_ = kDigit;
    incomingMarked_ = false;
  }

  // A line that looks like a call line and that no call line was logged for.
  struct Line {
    std::string_view bytes;  // as handed to the module, without its line end
    uint64_t start;          // its offset in the input
  };
  // Hands each line settled by now to `dropped` when the module logged no
  // call line for it and it looks like a call line. `requested` is the offset of the
  // byte the module asks for; `readFailed` says the read before that
  // failed; `all` that the run is over.
  template <typename Dropped>
  void Settle(uint64_t requested, bool readFailed, bool all, Dropped&& dropped) {
    while (!pending_.empty()) {
      const Pending& line = pending_.front();
      const bool settled = all || line.lineEnd + 2 <= requested || (readFailed && line.lineEnd < requested);
      if (!settled) return;
      if (!ClaimedBetween(line.start, line.nextStart) && Kept(line.bytes)) dropped(Line{line.bytes, line.start});
      pending_.pop_front();
    }
  }

  // The longest line kept whole; the module frames at most 1024 bytes.
  static constexpr size_t kLongestKept = 4096;

 private:
  // What every call line of the eight layouts holds: digits, and the mark
  // between the minutes and seconds of its duration (00:01'15).
  static constexpr unsigned kDigit = 1, kDurationMark = 2;
  // A line with digits and a duration mark whose line end has been read.
  struct Pending {
    std::string bytes;
    uint64_t start;
    uint64_t lineEnd;                 // the offset of its first line-end byte
    uint64_t nextStart = UINT64_MAX;  // where the next line began, once one has
  };
  // Whether a claim falls after `start` and at most at `through`; forgets
  // the claims up to `through`.
  bool ClaimedBetween(uint64_t start, uint64_t through);
  bool Kept(std::string_view line) const;
  static unsigned MarksOf(unsigned char c);

  std::deque<uint64_t> claims_;
  // Oldest first.
  std::deque<Pending> pending_;
  // The line being read: its bytes so far, empty between lines.
  std::string current_;
  uint64_t currentStart_ = 0;
  unsigned currentMarks_ = 0;  // of the line being read
  unsigned required_ = kDigit | kDurationMark;  // the marks a line must hold to be kept
  bool incomingMarked_ = true;  // lines marked as incoming calls are not kept
};

}  // namespace smdr::host
