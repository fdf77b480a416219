// The local side of a reconcile: the keys a database's rows go under
// centrally, their digests by range, and marking rows to be sent again.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "forward/reconcile.h"
#include "store/store_id.h"

namespace smdr::host {

const DigestedTable& DigestOf(KeyedTable table);

// The keys of `table`'s rows, oldest first: the key of each site for rows
// from before the database had a store id, each earlier store id, the id
// now. `fallbackSite` stands for rows stored without a site.
bool ReadKeySpans(sqlite3* db, const StoreIdentity& identity, KeyedTable table, const std::string& fallbackSite,
                  std::vector<KeySpan>& spans, std::string& error);

// Notes in each of `spans` (of one table) what retention took: the ids a
// local prune deleted or anonymised (pruned_ranges) as the key's central
// ids, and `before`, the day before which the central store's prune took
// that table's rows.
bool NotePruned(sqlite3* db, const std::string& before, std::vector<KeySpan>& spans, std::string& error);

// The digests of whole ranges of kReconcileBucket ids are kept in
// forward_digests once all their ids are taken (store/kept_digests.h), so
// that a comparison computes only the ranges that are new.
class LocalDigests final : public DigestSide {
 public:
  // `db` has smdr_row_digest (RegisterRowDigest). With `keep`, the digests
  // of the ranges computed are kept (never for a database opened read-only);
  // `busyTimeoutMs` is the one the connection waits with otherwise.
  LocalDigests(sqlite3* db, std::string fallbackSite, bool keep = false, int busyTimeoutMs = 0)
      : db_(db), fallbackSite_(std::move(fallbackSite)), keep_(keep), busyTimeoutMs_(busyTimeoutMs) {}

  bool Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step,
               std::map<int64_t, RangeDigest>& buckets, std::string& error) override;
  bool Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& rows,
            std::string& error) override;
  bool LastId(const KeySpan& key, int64_t& last, std::string& error) override;
  bool Count(const KeySpan& key, int64_t first, int64_t last, int64_t& rows, std::string& error) override;

  // The rows the central store lacks or holds with other costs (or an
  // import's other figures) that are marked forwarded (their marks were
  // wrong): counted, and with `mark` (in the caller's transaction) marked
  // to be sent again.
  bool WronglyForwarded(const KeyDifference& difference, bool mark, int64_t& rows, std::string& error);
  // The local call under `key` and the central id `id`, as the central
  // store's DescribeCall names one.
  bool DescribeCall(const KeySpan& key, int64_t id, std::string& text, std::string& error);

 private:
  // The key's rows with ids from ?7 to ?8 as (cid, d), d the digest of
  // all the row or of its identity; those the central store's prune left,
  // or with `dated` those it took.
  std::string KeyRows(const KeySpan& key, const std::string& digests, bool dated = false) const;
  bool Bind(class Statement& statement, const KeySpan& key, int64_t first, int64_t last, int64_t step) const;
  bool Compute(const KeySpan& key, int64_t first, int64_t last, int64_t step,
               std::map<int64_t, RangeDigest>& buckets, std::string& error);
  bool KeptBuckets(const KeySpan& key, int64_t first, int64_t last, std::map<int64_t, RangeDigest>& buckets,
                   std::string& error);
  bool Keep(const KeySpan& key, int64_t base, const std::map<int64_t, RangeDigest>& computed, int64_t closedTo);

  sqlite3* db_;
  std::string fallbackSite_;
  bool keep_;
  int busyTimeoutMs_;
};

}  // namespace smdr::host
