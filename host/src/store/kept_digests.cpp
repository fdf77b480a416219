/*
 * Deletes one table's kept digests with a single DELETE, after turning row ids into bucket
 * numbers.
 */
#include "store/kept_digests.h"

#include "store/statement.h"

namespace smdr::host {

bool DropKeptDigests(sqlite3* db, const char* table, int64_t firstId, int64_t lastId, std::string& error) {
  Statement drop(db, "DELETE FROM forward_digests WHERE tbl = ?1 AND bucket BETWEEN ?2 AND ?3");
  // Ids count from 1, so id 8192 is still in bucket 0 and 8193 opens bucket 1.
  if (drop.ok() && drop.Bind(std::string_view(table)).Bind((firstId - 1) / kKeptDigestRange)
                       .Bind((lastId - 1) / kKeptDigestRange).Run()) {
    return true;
  }
  error = "cannot drop the kept digests of the " + std::string(table) + ": " + drop.error();
  return false;
}

}  // namespace smdr::host
