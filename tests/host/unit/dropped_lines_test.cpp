/*
 * Plays short scripts of events against the tracker of call lines that the module read but logged
 * nothing for. Play turns each script into calls of Feed, Claim, Settle and Forget and collects
 * the lines handed back with their start offsets. A claim marks a line as logged, and a settle
 * hands on the complete, unclaimed lines that it reaches. Order matters: a claim has to come
 * before the settle that would otherwise hand its line on.
 */
#include "session/dropped_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace smdr::host {
namespace {

// A call line as far as the tracker cares: digits and a duration mark.
const std::string kCall = "05/03/20 01:10PM 07 S216 T026 4193349 00:01'15 1 TR";

// One thing that happens between the module and the tracker, in order.
struct Step {
  enum Kind { kFeed, kClaim, kSettle, kForget } kind;
  std::string bytes;       // kFeed: fed at the offset after what was fed before
  uint64_t at = 0;         // kClaim: the line end; kSettle: the byte the module asks for
  bool readFailed = false;  // kSettle
  bool all = false;         // kSettle
};
Step Feed(std::string bytes) { return {Step::kFeed, std::move(bytes)}; }
Step Claim(uint64_t lineEnd) { return {Step::kClaim, "", lineEnd}; }
Step Settle(uint64_t requested, bool readFailed = false) { return {Step::kSettle, "", requested, readFailed}; }
// The offset 0 plays no part here: the last field asks for every complete line, whatever byte the
// module wants next.
Step SettleAll() { return {Step::kSettle, "", 0, false, true}; }
Step Forget() { return {Step::kForget, ""}; }

using Handed = std::vector<std::pair<uint64_t, std::string>>;  // start, bytes

struct Case {
  const char* name;
  std::vector<Step> steps;
  Handed handed;  // in order
};

Handed Play(const std::vector<Step>& steps) {
  DroppedLines lines;
  Handed handed;
  // Counts the bytes of the whole script and is not set back by a Forget. After 30 forgotten bytes
  // the next line therefore starts at 30, not at 0.
  uint64_t fed = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kFeed:
        lines.Feed(reinterpret_cast<const unsigned char*>(step.bytes.data()), step.bytes.size(), fed);
        fed += step.bytes.size();
        break;
      case Step::kClaim:
        lines.Claim(step.at);
        break;
      case Step::kSettle:
        lines.Settle(step.at, step.readFailed, step.all, [&](const DroppedLines::Line& line) {
          // The bytes are copied, so the result does not depend on the tracker, which is gone when
          // Play returns.
          handed.emplace_back(line.start, std::string(line.bytes));
        });
        break;
      case Step::kForget:
        lines.Forget();
        break;
    }
  }
  return handed;
}

TEST(DroppedLinesTest, HandsOnTheCallLinesTheModuleLoggedNothingFor) {
  const uint64_t n = kCall.size();
  // One letter in front keeps the digits and the duration mark, so the tracker still sees a call
  // line. It is n + 1 bytes long, which the offsets below count on.
  const std::string damaged = "X" + kCall;
  // Offsets point just past a line end. With n = 51, the damaged line and its CR LF end at 54, and
  // the request for byte 55, n + 4, settles it. A request for the byte right at the line end
  // settles nothing, because the claim may still come; only a failed read there does.
  const Case cases[] = {
      {"a line the module logged a call for", {Feed(kCall + "\r\n"), Claim(n + 2), Feed("Z"), Settle(n + 3)}, {}},
      {"a line it logged nothing for", {Feed(damaged + "\r\n"), Feed("Z"), Settle(n + 4)}, {{0, damaged}}},
      {"only the line before the claim is claimed",
       {Feed(damaged + "\n" + kCall + "\n"), Claim(2 * n + 3), SettleAll()},
       {{0, damaged}}},
      {"two claims of one line (taken, then not stored), the next line unclaimed",
       {Feed(kCall + "\n" + damaged + "\n"), Claim(n + 1), Claim(n + 1), SettleAll()},
       {{n + 1, damaged}}},
      {"empty lines between a line and its claim",
       {Feed(kCall + "\r\r\r"), Claim(n + 3), Feed(damaged + "\r"), SettleAll()},
       {{n + 3, damaged}}},
      // The module reads the byte after a lone CR before it logs the line.
      {"a lone CR is not settled by the byte after it",
       {Feed(kCall + "\r"), Settle(n + 1), Feed("0"), Claim(n + 1), Settle(n + 2)},
       {}},
      {"nor a line whose line end ends the chunk", {Feed(damaged + "\r"), Settle(n + 2)}, {}},
      {"a failed read after the line end settles it", {Feed(damaged + "\r"), Settle(n + 2, true)}, {{0, damaged}}},
      {"a line split over two chunks", {Feed(damaged.substr(0, 10)), Feed(damaged.substr(10) + "\n"), SettleAll()},
       {{0, damaged}}},
      {"no duration mark: a heading with a date and a page",
       {Feed("\x0c      SMDR CALL RECORD        28/12/99        PAGE    1\r\n"), SettleAll()},
       {}},
      {"no duration mark: an internal call", {Feed("28/12/99 02:11 08      A 204   216\r\n"), SettleAll()}, {}},
      {"no digits: a ruler and column titles",
       {Feed("-------- ----- -- ---- - --- ' --\r\nDate Time Ext Number Duration\r\n"), SettleAll()},
       {}},
      {"an incoming call of VER 3 and 4",
       {Feed("12/04/19 02:32   322   015   *INCOMING                00:02'34 00000\n"), SettleAll()},
       {}},
      {"an incoming call of VER A, B and C",
       {Feed("23/10/09 07:45AM 341   006  011645945<I>           0'02 00:01'49 C\n"), SettleAll()},
       {}},
      {"a line cut short by a broken read is forgotten", {Feed(kCall.substr(0, 30)), Forget(), SettleAll()}, {}},
      {"and the line after it is read whole",
       {Feed(damaged.substr(0, 30)), Forget(), Feed(damaged + "\n"), SettleAll()},
       {{30, damaged}}},
      {"a line without its line end is not settled, even at the end", {Feed(damaged), SettleAll()}, {}},
  };
  for (const Case& c : cases) {
    // Compares start offsets and order as well as the bytes, so a right line at a wrong place
    // fails too.
    EXPECT_EQ(Play(c.steps), c.handed) << c.name;
  }
}

TEST(DroppedLinesTest, KeepsTheFirstBytesOfALongLine) {
  // 5051 bytes with one line end, fed in two chunks cut at 3000. The line must still come out
  // once, holding its beginning and not its tail.
  const std::string longLine = kCall + std::string(5000, '\0');
  const Handed handed = Play({Feed(longLine.substr(0, 3000)), Feed(longLine.substr(3000) + "\n"), SettleAll()});
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].second, longLine.substr(0, DroppedLines::kLongestKept));
}

}  // namespace
}  // namespace smdr::host
