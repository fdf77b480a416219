// What a site's calls are read with centrally: its directory (names and
// departments) and its tariffs (file, SHA-256, currency, rows). Forwarded
// whole whenever they changed, the directory replacing the site's last one
// as a load does locally. A database's directory and tariffs name and price
// the calls of every site it holds, so they go to each of its sites: the
// central store then names a call as the database it came from does.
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

struct SiteTables {
  // The sites of the database's inputs and of its latest call, in byte
  // order; the fallback site alone when it has neither.
  std::vector<std::string> sites;
  std::vector<DirectoryEntry> directory;
  std::vector<TariffEntry> tariffs;
  bool operator==(const SiteTables&) const = default;
};

// `fallbackSite` names a database without calls.
bool ReadSiteTables(sqlite3* db, const std::string& fallbackSite, SiteTables& tables, std::string& error);
// In one transaction on `connection` (no other open); `schema` is quoted.
bool SendSiteTables(PGconn* connection, const std::string& schema, const SiteTables& tables, std::string& error);

}  // namespace smdr::host
