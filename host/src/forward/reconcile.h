// The forwarder's check of what the central store holds against what the
// local database holds, instead of trusting its own "forwarded" marks: per
// central key, per range of ids, a count and a digest computed on both
// sides in SQL (row_digest.h), and only the ranges that differ looked at
// more closely, down to single rows. No row crosses the network to be
// compared.
//
// Each comparison reads the central store first and the local database
// after it: whatever the central store holds came from the local database
// before, so a row stored meanwhile can only look missing centrally (and be
// sent once more), never missing locally.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forward/row_digest.h"
#include "store/kept_digests.h"

namespace smdr::host {

// An inclusive range of central ids, and how many rows in it differ.
struct IdRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t rows = 0;
};

// The rows of one table that go under one central key.
struct KeySpan {
  const DigestedTable* table = nullptr;
  std::string storeId;  // the central key's store
  // The local rows of the key: ids above `after`, up to `upTo` when given,
  // of `site` only when given (a key of its site), and the rows pulled back
  // from the central store under this key (calls only).
  int64_t after = 0;
  std::optional<int64_t> upTo;
  std::optional<std::string> site;
  // The database's own store id now: central rows it lacks mean that it was
  // restored from an earlier copy.
  bool current = false;
  // Central rows under the key above `upTo` were this database's own: an
  // older store id of it, or its id now. Those of a site's key may be
  // another database's that forwarded under the same site.
  bool ownsAll = true;
  // What retention took away is left out on both sides, so that it is
  // neither sent again nor taken for a restore's loss: the central ids of
  // the key's rows a local prune deleted or anonymised (sorted, apart),
  // and the rows from before `before` ("YYYY-MM-DD HH:MM:SS", the call's
  // start or the rejected line's reception in UTC) that the central
  // store's prune deleted or anonymised ("": none).
  std::vector<IdRange> pruned;
  std::string before;
};

// Whether `id` is one of the key's pruned ids.
bool PrunedId(const KeySpan& key, int64_t id);

struct RangeDigest {
  int64_t rows = 0;
  int64_t sum = 0;
  bool operator==(const RangeDigest&) const = default;
};

// One row's digests: of all of it, and of what makes it the row it is.
struct RowDigests {
  int64_t id = 0;
  int64_t full = 0;
  int64_t identity = 0;
};

// One side of the comparison.
class DigestSide {
 public:
  virtual ~DigestSide() = default;
  // Count and digest of the key's rows with ids from `first` to `last`,
  // in buckets of `step` ids from `first` (bucket index to digest).
  virtual bool Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                       std::map<int64_t, RangeDigest>& buckets, std::string& error) = 0;
  virtual bool Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& rows,
                    std::string& error) = 0;
  // The highest id of the key's rows; 0 when it has none.
  virtual bool LastId(const KeySpan& key, int64_t& last, std::string& error) = 0;
  // How many of the key's rows have ids from `first` to `last`.
  virtual bool Count(const KeySpan& key, int64_t first, int64_t last, int64_t& rows, std::string& error) = 0;
};

// What differs under one key.
struct KeyDifference {
  KeySpan key;
  int64_t localRows = 0;  // compared
  int64_t centralRows = 0;
  std::vector<IdRange> onlyLocal;  // to send (again)
  int64_t onlyLocalRows = 0;
  std::vector<IdRange> onlyCentral;  // lost locally
  int64_t onlyCentralRows = 0;
  std::vector<int64_t> otherCost;  // the same row with other costs there: to send again
  std::vector<int64_t> conflicts;  // another row under the key there: never overwritten
  // The rows up to here that both hold agree (as far as the last range
  // that agrees reaches); 0: none agrees.
  int64_t agreesTo = 0;
  bool Differs() const { return onlyLocalRows > 0 || onlyCentralRows > 0 || !otherCost.empty() || !conflicts.empty(); }
  // The central store holds rows after the last that agrees, which this
  // database lacks or holds otherwise: what a database restored from an
  // earlier copy looks like (its rows a prefix of what it had forwarded,
  // its new rows other calls under the same ids). A row that differs with
  // agreeing rows after it is a conflict, not a restore.
  bool CentralGoesOn() const;
  // Those rows: how many, and the first and last of their ids.
  int64_t CentralAfterAgreement(int64_t& first, int64_t& last) const;
};

// The ranges whose local digests are kept; the digest sums fit 64 bits up to
// 2^15 rows.
inline constexpr int64_t kReconcileBucket = kKeptDigestRange;
inline constexpr int64_t kReconcileLeaf = 64;      // compared row by row at this many ids
inline constexpr int64_t kReconcileSplit = 16;

// Compares one key's rows. Central first, local after, at every level.
bool CompareKey(DigestSide& central, DigestSide& local, const KeySpan& key, KeyDifference& difference,
                std::string& error);

}  // namespace smdr::host
