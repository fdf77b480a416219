/*
 * Checks that CompareKey, which looks for rows two stores do not share, can tell a loss from what
 * retention removed or masked. Both sides are held in memory and start with the same 30000 rows; a
 * case then changes one or both and describes the retention in the key, as pruned id ranges or as
 * a day before which rows no longer count. CompareKey reads the sides only through the DigestSide
 * methods. What the key explains must not be reported, and what it does not explain must be.
 */
#include "forward/reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace smdr::host {
namespace {

// One side of a comparison held in memory, counted as the stores count:
// the key's ids only, the rows from before the key's `before` left out.
class MemorySide final : public DigestSide {
 public:
  // The two digests are plain numbers here. Start is compared as text, which follows time because
  // the date format has a fixed width.
  struct Row {
    int64_t full;
    int64_t identity;
    std::string start;
  };
  std::map<int64_t, Row> rows;

  bool Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step, std::map<int64_t, RangeDigest>& buckets,
               std::string&) override {
    buckets.clear();
    Each(key, first, last, [&](int64_t id, const Row& row) {
      // Buckets count from first: with first 1 and step 1000, id 1000 falls in bucket 0 and 1001
      // in bucket 1. The map creates a zeroed digest at the first row of a bucket, so a bucket
      // without rows is absent, not zero. Step must not be 0.
      RangeDigest& digest = buckets[(id - first) / step];
      ++digest.rows;
      digest.sum += row.full;
    });
    return true;
  }
  bool Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& out, std::string&) override {
    out.clear();
    Each(key, first, last, [&](int64_t id, const Row& row) { out.push_back({id, row.full, row.identity}); });
    return true;
  }
  // Looks at after and upTo only, not at before, so it can name a row that the other methods leave
  // out. Without a row in the span the answer is 0.
  bool LastId(const KeySpan& key, int64_t& last, std::string&) override {
    last = 0;
    for (const auto& [id, row] : rows) {
      if (id > key.after && (!key.upTo || id <= *key.upTo)) last = std::max(last, id);
    }
    return true;
  }
  bool Count(const KeySpan& key, int64_t first, int64_t last, int64_t& count, std::string&) override {
    count = 0;
    Each(key, first, last, [&](int64_t, const Row&) { ++count; });
    return true;
  }

 private:
  // The one place where the key's limits are applied for Buckets, Rows and Count, so the three
  // agree on which rows exist. After is exclusive; upTo, first and last are inclusive.
  void Each(const KeySpan& key, int64_t first, int64_t last, const std::function<void(int64_t, const Row&)>& each) {
    for (auto at = rows.lower_bound(std::max(first, key.after + 1)); at != rows.end() && at->first <= last; ++at) {
      if (key.upTo && at->first > *key.upTo) break;
      // Skips and goes on rather than stopping, so the result does not depend on starts growing
      // with the ids.
      if (!key.before.empty() && at->second.start < key.before) continue;
      each(at->first, at->second);
    }
  }
};

// Calls 1..n, one a minute from January 2024 on (call `id` on day id / 1000).
MemorySide Calls(int64_t n) {
  MemorySide side;
  for (int64_t id = 1; id <= n; ++id) {
    // Id 9999 gives day 9, which is 2024-01-10, and id 10000 gives 2024-01-11. A before of
    // 2024-01-11 therefore leaves out exactly ids 1 to 9999.
    const int day = static_cast<int>(id / 1000);
    const std::string start = "2024-" + std::string(day < 31 ? "01-" : "02-") +
                              (day % 31 + 1 < 10 ? "0" : "") + std::to_string(day % 31 + 1) + " 10:00:00";
    // Both digests follow from the id alone, so two separate calls build equal sides.
    side.rows[id] = {id * 7919 % 100003, id * 104729 % 100019, start};
  }
  return side;
}

void Erase(MemorySide& side, int64_t first, int64_t last) {
  for (int64_t id = first; id <= last; ++id) side.rows.erase(id);
}

// The dialled number masked: the row is another one as far as its digests go.
void Anonymise(MemorySide& side, int64_t first, int64_t last) {
  // The ids must still be present, because the map's [] would add a missing row. Changing identity
  // as well as full is what makes it look like another call.
  for (int64_t id = first; id <= last; ++id) {
    side.rows[id].full += 1;
    side.rows[id].identity += 1;
  }
}

// The last case shows why the pruned ranges matter. Ids 27001 to 30000 are gone here but no range
// names them, so they count as 3000 rows only the central side has, and central goes on past the
// local end. When 29000 to 30000 are deleted and named as pruned, nothing is reported.
TEST(Reconcile, WhatARetentionTookIsNeitherMissingNorDifferent) {
  const struct {
    const char* what;
    std::function<void(MemorySide& central, MemorySide& local)> change;
    std::vector<IdRange> pruned;
    std::string before;
    int64_t onlyLocal, onlyCentral, conflicts;
    bool centralGoesOn;
  } cases[] = {
      {"the same rows", [](MemorySide&, MemorySide&) {}, {}, "", 0, 0, 0, false},
      {"deleted here, across ranges", [](MemorySide&, MemorySide& l) { Erase(l, 100, 20000); }, {{100, 20000}}, "", 0,
       0, 0, false},
      {"the newest deleted here", [](MemorySide&, MemorySide& l) { Erase(l, 29000, 30000); }, {{29000, 30000}}, "", 0,
       0, 0, false},
      {"everything deleted here", [](MemorySide&, MemorySide& l) { Erase(l, 1, 30000); }, {{1, 30000}}, "", 0, 0, 0,
       false},
      {"anonymised here, in part of a range", [](MemorySide&, MemorySide& l) { Anonymise(l, 8000, 8300); },
       {{8000, 8300}}, "", 0, 0, 0, false},
      {"deleted and anonymised in runs", [](MemorySide&, MemorySide& l) {
         Erase(l, 1, 5000);
         Anonymise(l, 5001, 9000);
       },
       {{1, 5000}, {5001, 9000}}, "", 0, 0, 0, false},
      {"deleted there before a day", [](MemorySide& c, MemorySide&) { Erase(c, 1, 9999); }, {}, "2024-01-11 00:00:00",
       0, 0, 0, false},
      {"deleted there before a day and here in part", [](MemorySide& c, MemorySide& l) {
         Erase(c, 1, 9999);
         Erase(l, 1, 4000);
       },
       {{1, 4000}}, "2024-01-11 00:00:00", 0, 0, 0, false},
      // What retention did not take is still found, beside what it did.
      {"one lost there beside the pruned", [](MemorySide& c, MemorySide& l) {
         Erase(l, 100, 9000);
         c.rows.erase(9001);
       },
       {{100, 9000}}, "", 1, 0, 0, false},
      {"one lost here beside the pruned", [](MemorySide&, MemorySide& l) {
         Erase(l, 100, 9000);
         l.rows.erase(12000);
       },
       {{100, 9000}}, "", 0, 1, 0, false},
      {"one held otherwise there beside the pruned", [](MemorySide& c, MemorySide& l) {
         Anonymise(l, 100, 9000);
         c.rows[9100].identity += 5;
         c.rows[9100].full += 5;
       },
       {{100, 9000}}, "", 0, 0, 1, false},
      {"deleted there by day, one lost there after it", [](MemorySide& c, MemorySide&) {
         Erase(c, 1, 9999);
         c.rows.erase(25000);
       },
       {}, "2024-01-11 00:00:00", 1, 0, 0, false},
      {"restored here, the newest pruned before", [](MemorySide&, MemorySide& l) {
         Erase(l, 1, 2000);
         Erase(l, 27001, 30000);
       },
       {{1, 2000}}, "", 0, 3000, 0, true},
  };
  for (const auto& testCase : cases) {
    // Both sides are built anew for each case, as the changes erase and alter rows in place.
    MemorySide central = Calls(30000);
    MemorySide local = Calls(30000);
    testCase.change(central, local);
    KeySpan key;
    key.table = &CallsDigest();
    key.storeId = "s";
    key.current = true;
    key.pruned = testCase.pruned;
    key.before = testCase.before;
    KeyDifference difference;
    std::string error;
    ASSERT_TRUE(CompareKey(central, local, key, difference, error)) << testCase.what << ": " << error;
    EXPECT_EQ(difference.onlyLocalRows, testCase.onlyLocal) << testCase.what;
    EXPECT_EQ(difference.onlyCentralRows, testCase.onlyCentral) << testCase.what;
    EXPECT_EQ(static_cast<int64_t>(difference.conflicts.size()), testCase.conflicts) << testCase.what;
    EXPECT_EQ(difference.CentralGoesOn(), testCase.centralGoesOn) << testCase.what;
    // Row counts alone would not show a reported range that stretches over pruned ids, so each id
    // in the ranges is checked.
    for (const IdRange& range : difference.onlyLocal) {
      for (int64_t id = range.first; id <= range.last; ++id) {
        EXPECT_FALSE(PrunedId(key, id)) << testCase.what << ": pruned id " << id << " to send";
      }
    }
  }
}

// Both ends of a range belong to it: 3 and 5 are pruned, 6 is not, and {10, 10} holds one id. The
// ids between ranges check that a search does not settle on a neighbouring range.
TEST(Reconcile, PrunedIdsAreFoundInSortedRanges) {
  KeySpan key;
  key.pruned = {{3, 5, 0}, {10, 10, 0}, {20, 40, 0}};
  const struct {
    int64_t id;
    bool pruned;
  } cases[] = {{1, false}, {3, true}, {4, true}, {5, true}, {6, false}, {10, true}, {11, false},
               {19, false}, {20, true}, {40, true}, {41, false}};
  for (const auto& testCase : cases) EXPECT_EQ(PrunedId(key, testCase.id), testCase.pruned) << testCase.id;
  // A key without ranges has nothing pruned, so the lookup has to cope with an empty list.
  EXPECT_FALSE(PrunedId(KeySpan{}, 1));
}

}  // namespace
}  // namespace smdr::host
