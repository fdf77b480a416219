// What a store's calls are read with centrally: its directory (names and
// departments) and its tariffs (file, SHA-256, currency, rows). Sent whole
// whenever they changed, for every key and site its calls go under, each
// copy replacing that key's and site's last one as a load does locally; so
// a database of several sites names them all, and two stores of one site
// name keep their own.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace smdr::host {

struct DirectoryEntry {
  std::string extension;
  std::string name;
  std::string department;
  bool operator==(const DirectoryEntry&) const = default;
};

struct TariffEntry {
  int64_t id = 0;
  std::string fileName;
  std::string sha256;
  std::string loadedAt;
  std::string currency;
  int64_t rows = 0;
  bool operator==(const TariffEntry&) const = default;
};

// A key the calls of a database go under centrally (its store id, an older
// one of it, or the key of its site for calls from before it had one) and
// a site of those calls.
struct TablesKey {
  std::string storeId;
  std::string site;
  auto operator<=>(const TablesKey&) const = default;
};

struct SiteTables {
  std::vector<TablesKey> keys;  // in order, each once
  std::vector<DirectoryEntry> directory;
  std::vector<TariffEntry> tariffs;
  bool operator==(const SiteTables&) const = default;
};

// The directory and tariffs of `db`; `keys` as given.
bool ReadSiteTables(sqlite3* db, std::vector<TablesKey> keys, SiteTables& tables, std::string& error);
// In one transaction on `connection` (no other open); `schema` is quoted.
bool SendSiteTables(PGconn* connection, const std::string& schema, const SiteTables& tables, std::string& error);

// `texts` as a PostgreSQL array literal of text ({"a","b"}).
std::string PgTextArray(const std::vector<std::string>& texts);

}  // namespace smdr::host
