// The central side of a reconcile: the digests PostgreSQL keeps with every
// row (the generated column row_hash), summed by range of ids in an
// index-only scan of the key, and the central rows a restored database
// lost, to be copied back.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>

#include "forward/central_connection.h"
#include "forward/reconcile.h"

namespace smdr::host {

class CentralDigests final : public DigestSide {
 public:
  // `schema` is quoted.
  CentralDigests(PGconn* connection, std::string schema) : connection_(connection), schema_(std::move(schema)) {}

  bool Buckets(const KeySpan& key, int64_t first, int64_t last, int64_t step,
               std::map<int64_t, RangeDigest>& buckets, std::string& error) override;
  bool Rows(const KeySpan& key, int64_t first, int64_t last, std::vector<RowDigests>& rows,
            std::string& error) override;
  bool LastId(const KeySpan& key, int64_t& last, std::string& error) override;
  bool Count(const KeySpan& key, int64_t first, int64_t last, int64_t& rows, std::string& error) override;

  // A call as the refusal of a batch names it: "DATE TIME, extension ...".
  bool DescribeCall(const std::string& storeId, int64_t localId, std::string& text, std::string& error);

  // The central calls of `storeId` with ids in `range` (that started at
  // `before` or later, when given), in the order of their ids, each handed
  // to `each` as a row of a page of them (the columns below; the bytes as
  // bytea text).
  bool ForEachCall(const std::string& storeId, const IdRange& range, const std::string& before,
                   const std::function<bool(const PGresult* page, int row)>& each, std::string& error);

  // Whether the server keeps text as UTF-8, as the digests need.
  bool Utf8(bool& utf8, std::string& error);

  // How far back the central store's prune took the calls (deleted or
  // anonymised) and the rejected lines: "YYYY-MM-DD HH:MM:SS", or "".
  bool PrunedBefore(std::string& calls, std::string& rejected, std::string& error);

 private:
  PgResult Query(const std::string& sql, const std::vector<std::string>& values, std::string& error);
  // The key's rows from `first` to `last` in buckets of `step`, counted
  // and summed in a scan.
  bool Computed(const KeySpan& key, int64_t first, int64_t last, int64_t step,
                std::map<int64_t, RangeDigest>& buckets, std::string& error);

  PGconn* connection_;
  std::string schema_;
};

// The columns ForEachCall reads, in the order of the local calls table:
// local_id, call_date, call_start, duration_s, the extension's bytes,
// pulses, the dialled number's bytes, call_kind, reserved1, reserved2,
// source, received_at (UTC, as the local table writes it), site,
// destination, class, cost_cents, tariff_id.
inline constexpr int kCentralCallColumns = 17;

}  // namespace smdr::host
