#include "store/duplicate_window.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>

namespace smdr::host {
namespace {

// A call whose identity is told apart by its extension alone.
struct Call {
  explicit Call(int extension) : extensionText(std::to_string(extension)) {
    row = CallRow{"2008-01-02", "2008-01-02 08:15:00", 682, extensionText, 35, "0915551234", 105, 0, 0,
                  "file:pbx.log", "2026-12-25T10:00:00Z", {}, {}, {}, 0};
  }
  std::string extensionText;
  CallRow row{};
};

TEST(DuplicateWindow, CountsEachIdentityInTurn) {
  // {extension, the occurrence expected}
  const struct {
    int extension;
    uint32_t number;
  } steps[] = {
      {201, 1}, {201, 2}, {202, 1}, {201, 3}, {202, 2}, {203, 1}, {203, 2}, {201, 4},
  };
  DuplicateWindow window;
  for (const auto& step : steps) {
    const Call call(step.extension);
    const Occurrence seen = window.NextOccurrence(call.row);
    EXPECT_EQ(seen.number, step.number) << step.extension;
    EXPECT_TRUE(seen.traced) << step.extension;
    window.NoteStored();
  }
}

TEST(DuplicateWindow, AnIdentityThatLeftTheWindowIsNoLongerTraced) {
  DuplicateWindow window;
  const Call stored(1), notStored(2);
  window.NextOccurrence(stored.row);
  window.NoteStored();
  window.NextOccurrence(notStored.row);
  for (int extension = 1000; extension < 1000 + static_cast<int>(kDuplicateWindowCalls); ++extension) {
    window.NextOccurrence(Call(extension).row);
  }
  // Both have left: counted from 1 again, the stored one known as untraced.
  const Occurrence again = window.NextOccurrence(stored.row);
  EXPECT_EQ(again.number, 1u);
  EXPECT_FALSE(again.traced);
  const Occurrence other = window.NextOccurrence(notStored.row);
  EXPECT_EQ(other.number, 1u);
  EXPECT_TRUE(other.traced);
}

TEST(DuplicateWindow, UncountTakesBackTheLastAndClearForgetsAll) {
  DuplicateWindow window;
  const Call call(201);
  EXPECT_EQ(window.NextOccurrence(call.row).number, 1u);
  window.NoteStored();
  EXPECT_EQ(window.NextOccurrence(call.row).number, 2u);
  window.Uncount();
  EXPECT_EQ(window.NextOccurrence(call.row).number, 2u);
  window.Clear();
  const Occurrence fresh = window.NextOccurrence(call.row);
  EXPECT_EQ(fresh.number, 1u);
  EXPECT_TRUE(fresh.traced);
}

TEST(DuplicateWindow, AgreesWithAPlainModelOverALongInput) {
  // Identities drawn mostly from the recent ones, so that entries come,
  // repeat, leave the window and come back: every eviction moves entries of
  // the flat table, and a lost or duplicated entry shows as a wrong count.
  std::mt19937 random(2026);
  DuplicateWindow window;
  std::map<int, uint32_t> counts;
  std::deque<int> order;
  std::set<int> storedEver;
  int next = 0;
  for (int i = 0; i < 300000; ++i) {
    const int extension = (random() % 4 == 0 || next < 10) ? next++ : next - 1 - static_cast<int>(random() % 12000);
    auto found = counts.find(extension);
    if (found == counts.end()) {
      found = counts.emplace(extension, 0).first;
      order.push_back(extension);
      if (order.size() > kDuplicateWindowCalls) {
        counts.erase(order.front());
        order.pop_front();
      }
    }
    const uint32_t expected = ++found->second;
    const Call call(extension);
    const Occurrence seen = window.NextOccurrence(call.row);
    ASSERT_EQ(seen.number, expected) << "step " << i << ", extension " << extension;
    // The filter may say "maybe stored" of one never stored, never "not
    // stored" of one that was.
    if (expected == 1 && storedEver.count(extension) != 0) {
      ASSERT_FALSE(seen.traced) << "step " << i;
    }
    if (random() % 2 == 0) {
      window.NoteStored();
      storedEver.insert(extension);
    }
  }
}

}  // namespace
}  // namespace smdr::host
