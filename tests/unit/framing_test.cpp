// Line framing and tokens: what the layouts see of the PBX's output.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "smdr/line_reader.h"
#include "smdr/tokens.h"

namespace smdr {
namespace {

using test::FakeHost;

// Every line NextLine delivers until the reads run out, and the failure it
// ended with.
struct Framed {
  std::vector<std::string> lines;
  // Nonzero whenever FrameAll returns, since a nonzero failure is its only way out.
  int failure = 0;
};

// Drives one reader over everything the host was fed, so what it remembers about a half-seen line
// end carries from call to call. The loop relies on the host to end it: once the fed bytes are
// used up, a read answers with a nonzero result.
static Framed FrameAll(FakeHost& host) {
  LineReader reader;
  ResetLineReader(reader);
  Framed framed;
  for (;;) {
    const NextLineResult next = NextLine(reader, *host.context());
    // The line is taken before the failure is looked at, so a result that carries both loses
    // nothing. Copying by lineLength rather than up to a terminator keeps NUL bytes.
    if (next.hasLine) framed.lines.emplace_back(reader.buffer, next.lineLength);
    if (next.failure != 0) {
      framed.failure = next.failure;
      return framed;
    }
  }
}

// CR and LF in either order make one line end, while the same character twice makes two. So
// "A\r\rB\r\n" gives "A", an empty line and "B". Input that runs out reads as a stop, which is why
// every row ends with kStopped.
TEST(FramingTest, LineEnds) {
  const struct {
    const char* name;
    // A std::string with an explicit length, because the row with a NUL would otherwise be cut
    // after its first byte.
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"LF CR", "A\n\rB\n\r", {"A", "B"}},
      {"lone CR keeps the next line whole", "A\rB\r\n", {"A", "B"}},
      {"lone LF", "A\nB\nC\n", {"A", "B", "C"}},
      {"CR CR is an empty line", "A\r\rB\r\n", {"A", "", "B"}},
      {"LF LF is an empty line", "A\n\nB\n", {"A", "", "B"}},
      {"CR LF CR LF is an empty line", "A\r\n\r\nB\r\n", {"A", "", "B"}},
      {"control bytes and NUL are stored", std::string("a\0\tb\r\n", 6), {std::string("a\0\tb", 4)}},
      {"text without a line end is no line", "A\r\nunfinished", {"A"}},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.Feed(c.input);
    const Framed framed = FrameAll(host);
    EXPECT_EQ(framed.lines, c.lines) << c.name;
    EXPECT_EQ(framed.failure, kStopped) << c.name;
  }
}

TEST(FramingTest, LineOfMoreThan1024BytesKeepsWhatFollowsTheOverflow) {
  std::string line;
  // The repeating alphabet shows which bytes survive. Index 1024 holds 'k', the dropped byte, and
  // indexes 1025 to 1029 hold "lmnop", the line expected below.
  for (int i = 0; i < 1030; ++i) line += static_cast<char>('a' + i % 26);
  FakeHost host;
  host.Feed(line + "\r\n");
  const Framed framed = FrameAll(host);
  // Byte 1025 empties the buffer and is dropped; bytes 1026 to 1030 remain.
  ASSERT_EQ(framed.lines.size(), 1u);
  EXPECT_EQ(framed.lines[0], line.substr(1025));

  // The limit counts text only: 1024 bytes followed by CR LF still arrive whole.
  FakeHost exact;
  exact.Feed(std::string(1024, 'x') + "\r\n");
  EXPECT_EQ(FrameAll(exact).lines, std::vector<std::string>{std::string(1024, 'x')});
}

// A lone CR or LF may be half of a pair, so the reader has to look one byte further. A failure on
// that read must not cost the line already ended, whereas text with no line end yet is given up.
TEST(FramingTest, FailedReads) {
  const struct {
    const char* name;
    std::string before;
    int32_t result;
    std::vector<std::string> lines;
    int failure;
  } cases[] = {
      {"inside a line the line is lost", "A\r\nBC", 5, {"A"}, kReadFailed},
      {"after a lone CR the line still arrives", "A\r\nB\r", 5, {"A", "B"}, kReadFailed},
      {"after a lone LF, with a stop", "A\nB\n", SMDR_IO_STOP, {"A", "B"}, kStopped},
      {"any nonzero result but -99 is a failure", "", -1, {}, kReadFailed},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.Feed(c.before);
    // Queued behind the bytes, so the reader gets all of them before it meets this result.
    host.FeedReadResult(c.result);
    const Framed framed = FrameAll(host);
    EXPECT_EQ(framed.lines, c.lines) << c.name;
    EXPECT_EQ(framed.failure, c.failure) << c.name;
  }
}

// Every token of the line as the parsers take them, each with the position
// ScanToken leaves after it.
struct Scanned {
  std::string token;
  int end;
  // Compares token and end together, so a right token with a wrong resume position still fails.
  bool operator==(const Scanned&) const = default;
};

// ScanToken moves position forward itself, and each call resumes where the last one stopped. An
// empty view ends the loop.
static std::vector<Scanned> TokensOf(const std::string& line) {
  std::vector<Scanned> tokens;
  const int length = static_cast<int>(line.size());
  int position = 0;
  for (;;) {
    const TokenView view = ScanToken(line.data(), position, length);
    // The view points into the line itself, so both of its ends must lie within the line's bytes.
    EXPECT_GE(view.bytes, line.data());
    EXPECT_LE(view.bytes + view.count, line.data() + length);
    if (view.count == 0) {
      // For "  abc\tdef  " the second token ends at 9. The third call passes over the two trailing
      // spaces to 11, the full length, and only then returns an empty view.
      EXPECT_EQ(position, length) << "no token left, yet the line goes on";
      return tokens;
    }
    tokens.push_back({std::string(view.bytes, static_cast<std::size_t>(view.count)), position});
  }
}

// gtest finds this through the type's namespace and uses it to print tokens when a comparison
// fails.
static std::ostream& operator<<(std::ostream& out, const Scanned& scanned) {
  return out << '"' << test::Printable(scanned.token) << "\" up to " << scanned.end;
}

// Control bytes, spaces and the bytes from 0x80 up used here all separate tokens, but 0x7F stays
// inside one. The recorded end is just behind the token, before any separator. Some literals are
// split because a hex escape would swallow following letters such as "cd".
TEST(TokenTest, SeparatorsAndLongRuns) {
  const std::string forty(40, 'k');
  const struct {
    std::string line;
    std::vector<Scanned> tokens;
  } cases[] = {
      {"  abc\tdef  ", {{"abc", 5}, {"def", 9}}},
      {"ab\xE8" "cd", {{"ab", 2}, {"cd", 5}}},  // a Windows-1250 letter splits a token
      {"ab\x9A" "cd\x7F" "e", {{"ab", 2}, {"cd\x7F" "e", 7}}},
      {std::string("a\0b", 3), {{"a", 1}, {"b", 3}}},
      // A longer run keeps its first 32 bytes and is passed over whole.
      {forty + " next", {{forty.substr(0, 32), 40}, {"next", 45}}},
      {"", {}},
      {" \x01\x20\x80\xFF", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TokensOf(c.line), c.tokens) << test::Printable(c.line);
}

// Length and separators decide, not meaning: "01:05XY" passes as a 12-hour time. A date needs a
// slash in at least one of its two separator places, so "12/31-08" fits and "12-31-08" does not.
TEST(TokenTest, Shapes) {
  const struct {
    const char* token;
    bool date, time24, time12, duration, minSec;
  } cases[] = {
      {"12/31/08", true, false, false, false, false},
      {"31/12/08", true, false, false, false, false},
      {"12.05/08", true, false, false, false, false},
      {"12/31-08", true, false, false, false, false},
      {"2008-1-5", false, false, false, false, false},
      {"12-31-08", false, false, false, false, false},
      {"12/31/2008", false, false, false, false, false},
      {"13:05", false, true, false, false, false},
      {"1:05PM", false, false, false, false, false},
      {"01:05PM", false, false, true, false, false},
      {"01:05XY", false, false, true, false, false},
      {"01.05PM", false, false, false, false, false},
      {"00:03'25", false, false, false, true, false},
      {"00:03:25", false, false, false, false, false},
      {"00.03'25", false, false, false, false, false},
      {"2'15", false, false, false, false, true},
      {"22'1", false, false, false, false, false},
  };
  // Every token is put to all five predicates, so one that begins to match a second shape is
  // noticed.
  for (const auto& c : cases) {
    const int count = static_cast<int>(std::string(c.token).size());
    EXPECT_EQ(IsDateToken(c.token, count), c.date) << c.token;
    EXPECT_EQ(IsTime24Token(c.token, count), c.time24) << c.token;
    EXPECT_EQ(IsTime12Token(c.token, count), c.time12) << c.token;
    EXPECT_EQ(IsDurationToken(c.token, count), c.duration) << c.token;
    EXPECT_EQ(IsMinSecToken(c.token, count), c.minSec) << c.token;
  }
}

// PM in either case adds 12 to hours below 12, and AM turns 12 into 0; other endings change
// nothing. Unreadable digits count as 0, so "ab:cdPM" becomes 0 + 12, "12:00". A sign is read as
// part of the number: "-1:05PM" gives -1 + 12, "11:05".
TEST(TokenTest, TwentyFourHourForm) {
  const struct {
    const char* token;
    const char* time;
  } cases[] = {
      {"01:05PM", "13:05"}, {"11:59pm", "23:59"}, {"07:30Pm", "19:30"}, {"12:30PM", "12:30"},
      {"12:30AM", "00:30"}, {"12:05am", "00:05"}, {"09:40AM", "09:40"}, {"01:05XY", "01:05"},
      {"13:05PM", "13:05"}, {"-1:05PM", "11:05"}, {"ab:cdPM", "12:00"}, {"12:30XM", "12:30"},
      {"01:-5PM", "13:-5"}, {"12:+7am", "00:07"},
  };
  for (const auto& c : cases) {
    // Six bytes hold five characters and the terminator. The question marks expose any position
    // the conversion leaves unwritten.
    char time[6] = "?????";
    TwentyFourHourForm(c.token, time);
    EXPECT_STREQ(time, c.time) << c.token;
  }
}

}  // namespace
}  // namespace smdr
