// The digest of a forwarded row, computed alike where the row is kept
// locally (an application-defined SQLite function) and centrally (SQL of
// PostgreSQL's built-ins, a generated column), so that the two stores can
// be compared range by range without a row crossing the network: 48 bits
// of the MD5 of the row's canonical text. A range's digest is the sum of
// its rows' digests, which fits in 64 bits for up to 2^15 rows.
//
// The canonical text is each field followed by '|', a NULL being "-":
//   T  text as the central store keeps it (bytes that are not UTF-8 become
//      U+FFFD): its length in bytes, ':', the text
//   B  bytes from the PBX, kept centrally as text and, when they are not
//      UTF-8, as bytes beside it: 't', the length, ':', the text; or 'b'
//      and the bytes in lower-case hex
//   X  bytes: in lower-case hex
//   I  an integer in decimal
//   D  a day (YYYY-MM-DD): days since 1970-01-01
//   S  a wall time (YYYY-MM-DD HH:MM:SS): seconds since 1970-01-01 00:00
//   U  a UTC time (YYYY-MM-DDTHH:MM:SSZ): seconds since the epoch
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

// One field of a digested row: its kind, its column locally and centrally
// (a B field's exact bytes in `centralBytes` there), and whether it makes
// the row the row it is (a call's cost does not: a call is rated again).
struct DigestField {
  char kind;
  const char* local;
  const char* central;
  const char* centralBytes = nullptr;
  bool identity = true;
};

// A table whose rows are forwarded and compared.
struct DigestedTable {
  const char* name;  // the same locally and centrally
  std::vector<DigestField> fields;
};

const DigestedTable& CallsDigest();
const DigestedTable& RejectedDigest();
const DigestedTable& ImportsDigest();

// The digest of one row, its fields' values given as SQLite holds them.
int64_t RowDigest(std::string_view kinds, int count, sqlite3_value** values);

// Registers smdr_row_digest(KINDS, value...) on `db`: the digest of the
// values, KINDS naming each one's kind ("TIDS..."). False with `error` set.
bool RegisterRowDigest(sqlite3* db, std::string& error);

// SQLite: the digest of a row of `table` (columns qualified by `alias.`),
// with the SQL `id` and `site` in place of its key's id and its site (as it
// was forwarded); of its identity fields only, or of all of them.
std::string LocalDigestSql(const DigestedTable& table, const std::string& alias, const std::string& id,
                           const std::string& site, bool identityOnly);
// PostgreSQL: the same, of the table's columns as they are named there.
std::string CentralDigestSql(const DigestedTable& table, bool identityOnly);

}  // namespace smdr::host
