/*
 * Finds the rows in which the two sides of one key differ, reading single rows only where counts
 * and digests of a range do not match. CompareKey settles a key that one side lacks with a plain
 * count, and otherwise works through a stack of ranges, cutting those that differ into smaller
 * ones until they are short enough to compare row by row. Ids that a local prune took are left out
 * on both sides. The findings gather in one KeyDifference, from which the functions at the top
 * then tell whether the central store goes on after the last agreement.
 */
#include "forward/reconcile.h"

#include <algorithm>
#include <set>

#include "forward/test_hooks.h"

namespace smdr::host {

int64_t KeyDifference::CentralAfterAgreement(int64_t& first, int64_t& last) const {
  int64_t rows = 0;
  first = 0;
  last = 0;
  auto note = [&](int64_t from, int64_t to, int64_t count) {
    // Only what begins after the agreement counts. With agreesTo 100, central ranges 90-95 (6
    // rows) and 104-110 (5 rows) and a conflict at 102, the result is 6 rows, first 102 and last
    // 110.
    if (from <= agreesTo) return;
    if (rows == 0 || from < first) first = from;
    last = std::max(last, to);
    rows += count;
  };
  for (const IdRange& range : onlyCentral) note(range.first, range.last, range.rows);
  for (const int64_t id : conflicts) note(id, id, 1);
  return rows;
}

bool KeyDifference::CentralGoesOn() const {
  int64_t first = 0, last = 0;
  return CentralAfterAgreement(first, last) > 0;
}

bool PrunedId(const KeySpan& key, int64_t id) {
  // Finds the first range that begins after `id`; only the one before it can hold the id, as the
  // ranges are sorted and apart. With 5-9 and 20-30, id 9 is found in 5-9, id 15 lies past its
  // end, and id 3 has no range before it.
  auto after = std::upper_bound(key.pruned.begin(), key.pruned.end(), id,
                                [](int64_t value, const IdRange& range) { return value < range.first; });
  return after != key.pruned.begin() && std::prev(after)->last >= id;
}

namespace {
enum class Cover { kNone, kPart, kAll };
}  // namespace

// How much of the ids from `first` to `last` the key's pruned ids cover.
static Cover Covered(const KeySpan& key, int64_t first, int64_t last) {
  // Sums the overlaps, which is right only because the ranges do not overlap each other; the early
  // break needs them sorted. With 5-9 and 20-30 pruned, ids 8 to 21 have 2 + 2 = 4 of their 14
  // covered, so the answer is kPart.
  int64_t covered = 0;
  for (const IdRange& range : key.pruned) {
    if (range.last < first) continue;
    if (range.first > last) break;
    covered += std::min(range.last, last) - std::max(range.first, first) + 1;
  }
  if (covered == 0) return Cover::kNone;
  return covered == last - first + 1 ? Cover::kAll : Cover::kPart;
}

static void LeaveOutPruned(const KeySpan& key, std::vector<RowDigests>& rows) {
  std::erase_if(rows, [&](const RowDigests& row) { return PrunedId(key, row.id); });
}

static void Add(std::vector<IdRange>& ranges, int64_t first, int64_t last, int64_t rows) {
  // Joins only a range that begins right after the last one, so callers add in ascending order to
  // get the fewest ranges. 1-64 with 10 rows and then 65-128 with 3 become 1-128 with 13; the rows
  // may be fewer than the ids.
  if (!ranges.empty() && ranges.back().last + 1 == first) {
    ranges.back().last = last;
    ranges.back().rows += rows;
    return;
  }
  ranges.push_back({first, last, rows});
}

static void NoteOnlyCentral(KeyDifference& difference, int64_t first, int64_t last, int64_t rows) {
  Add(difference.onlyCentral, first, last, rows);
  difference.onlyCentralRows += rows;
}

// Row by row, both in the order of their ids.
static void CompareRows(const std::vector<RowDigests>& there, const std::vector<RowDigests>& here,
                        KeyDifference& difference) {
  size_t c = 0, l = 0;
  while (c < there.size() || l < here.size()) {
    // When the local rows have run out, the loop condition guarantees that a central one is left,
    // so there[c] is valid.
    if (l == here.size() || (c < there.size() && there[c].id < here[l].id)) {
      NoteOnlyCentral(difference, there[c].id, there[c].id, 1);
      ++c;
      continue;
    }
    if (c == there.size() || here[l].id < there[c].id) {
      Add(difference.onlyLocal, here[l].id, here[l].id, 1);
      ++difference.onlyLocalRows;
      ++l;
      continue;
    }
    // A different identity means another row under the same id, and it does not move agreesTo. The
    // same identity with another full digest still counts as agreeing, because only the costs or
    // figures changed.
    if (there[c].identity != here[l].identity) {
      difference.conflicts.push_back(here[l].id);
    } else {
      if (there[c].full != here[l].full) difference.otherCost.push_back(here[l].id);
      difference.agreesTo = std::max(difference.agreesTo, here[l].id);
    }
    ++c;
    ++l;
  }
}

static void Sort(std::vector<IdRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const IdRange& a, const IdRange& b) { return a.first < b.first; });
  std::vector<IdRange> merged;
  // Adding them again in order joins neighbours that were found at different times.
  for (const IdRange& range : ranges) Add(merged, range.first, range.last, range.rows);
  ranges = std::move(merged);
}

bool CompareKey(DigestSide& central, DigestSide& local, const KeySpan& key, KeyDifference& difference,
                std::string& error) {
  difference = KeyDifference{};
  difference.key = key;
  int64_t centralLast = 0, localLast = 0;
  if (!central.LastId(key, centralLast, error) || !local.LastId(key, localLast, error)) return false;
  int64_t last = std::max(centralLast, localLast);
  // Under a site's key only this database's own range is its own.
  if (!key.ownsAll && key.upTo) last = std::min(last, *key.upTo);
  // Nothing above `after` on either side is no difference. This also covers a key that both sides
  // lack, so below at most one of the two last ids is 0.
  if (last <= key.after) return true;
  // The whole ranges counted from id 1, whose local digests are kept; the
  // key holds no row before its `after` on either side.
  const int64_t first = key.after / kReconcileBucket * kReconcileBucket + 1;
  // One side holds nothing of the key: what the other holds is its alone,
  // without a digest (a first forward of a backlog), unless a prune took
  // some of it.
  if ((centralLast == 0 || localLast == 0) && Covered(key, first, last) == Cover::kNone) {
    DigestSide& holder = centralLast == 0 ? local : central;
    int64_t rows = 0;
    if (!holder.Count(key, first, last, rows, error)) return false;
    (centralLast == 0 ? difference.localRows : difference.centralRows) = rows;
    // Possible under a site's key: the central rows may all lie above `upTo`, which has cut the
    // range short.
    if (rows == 0) return true;
    if (centralLast == 0) {
      Add(difference.onlyLocal, first, last, rows);
      difference.onlyLocalRows = rows;
    } else {
      NoteOnlyCentral(difference, first, last, rows);
    }
    return true;
  }
  struct Range {
    int64_t first;
    int64_t last;
    int64_t step;
  };
  // A stack, so the piece pushed last is compared first and findings do not arrive in the order of
  // their ids.
  std::vector<Range> work = {{first, last, kReconcileBucket}};
  bool top = true;
  while (!work.empty()) {
    const Range range = work.back();
    work.pop_back();
    std::map<int64_t, RangeDigest> there, here;
    if (!central.Buckets(key, range.first, range.last, range.step, there, error) ||
        !local.Buckets(key, range.first, range.last, range.step, here, error)) {
      return false;
    }
    ReconcileStep("compared");
    // The totals come from the first pass alone; the later ones look at parts of the same rows
    // again and would count them twice.
    if (top) {
      for (const auto& [bucket, digest] : there) difference.centralRows += digest.rows;
      for (const auto& [bucket, digest] : here) difference.localRows += digest.rows;
      top = false;
    }
    // The union of both sides' buckets, so that one present on a single side is looked at too. The
    // set's ascending order lets neighbouring ranges join as they are added.
    std::set<int64_t> buckets;
    for (const auto& [bucket, digest] : there) buckets.insert(bucket);
    for (const auto& [bucket, digest] : here) buckets.insert(bucket);
    for (const int64_t bucket : buckets) {
      const RangeDigest c = there.contains(bucket) ? there[bucket] : RangeDigest{};
      const RangeDigest l = here.contains(bucket) ? here[bucket] : RangeDigest{};
      // With a range from 1 and a step of 64, bucket 2 is ids 129 to 192, or ends at the range's
      // last id if that comes sooner.
      const int64_t bucketFirst = range.first + bucket * range.step;
      const int64_t bucketLast = std::min(range.last, bucketFirst + range.step - 1);
      if (c == l) {
        // Its rows agree: as far as its last id, whichever that is.
        if (c.rows > 0) difference.agreesTo = std::max(difference.agreesTo, bucketLast);
        continue;
      }
      const Cover cover = Covered(key, bucketFirst, bucketLast);
      // Whatever either side still holds here was pruned, so it is no difference.
      if (cover == Cover::kAll) continue;
      // The digests may include pruned rows and cannot settle the matter, so the rows are read at
      // once, whatever the step, and filtered before they are compared.
      if (cover == Cover::kPart) {
        std::vector<RowDigests> centralRows, localRows;
        if (!central.Rows(key, bucketFirst, bucketLast, centralRows, error) ||
            !local.Rows(key, bucketFirst, bucketLast, localRows, error)) {
          return false;
        }
        LeaveOutPruned(key, centralRows);
        LeaveOutPruned(key, localRows);
        CompareRows(centralRows, localRows, difference);
        continue;
      }
      if (c.rows == 0) {
        Add(difference.onlyLocal, bucketFirst, bucketLast, l.rows);
        difference.onlyLocalRows += l.rows;
        continue;
      }
      if (l.rows == 0) {
        NoteOnlyCentral(difference, bucketFirst, bucketLast, c.rows);
        continue;
      }
      // Both sides hold rows but disagree. A step of 1024 goes on with 64, and at 64 or less the
      // rows themselves are compared below.
      if (range.step > kReconcileLeaf) {
        work.push_back({bucketFirst, bucketLast, std::max<int64_t>(range.step / kReconcileSplit, 1)});
        continue;
      }
      std::vector<RowDigests> centralRows, localRows;
      if (!central.Rows(key, bucketFirst, bucketLast, centralRows, error) ||
          !local.Rows(key, bucketFirst, bucketLast, localRows, error)) {
        return false;
      }
      CompareRows(centralRows, localRows, difference);
    }
  }
  Sort(difference.onlyLocal);
  Sort(difference.onlyCentral);
  std::sort(difference.otherCost.begin(), difference.otherCost.end());
  std::sort(difference.conflicts.begin(), difference.conflicts.end());
  return true;
}

}  // namespace smdr::host
