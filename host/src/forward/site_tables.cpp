#include "forward/site_tables.h"

#include "forward/central_connection.h"
#include "query/call_filter.h"  // IsUtf8
#include "store/statement.h"

namespace smdr::host {

bool ReadSiteTables(sqlite3* db, const std::string& fallbackSite, SiteTables& tables, std::string& error) {
  tables = SiteTables{};
  // The ledger has a row per input with its site, a few rows where calls
  // are many; the latest call covers calls stored before there was one.
  Statement sites(db,
                  "SELECT site FROM imports WHERE site <> '' UNION"
                  " SELECT site FROM (SELECT site FROM calls WHERE site <> '' ORDER BY id DESC LIMIT 1) ORDER BY 1");
  if (!sites.ok()) {
    error = std::string("cannot read the sites: ") + sqlite3_errmsg(db);
    return false;
  }
  Statement::Step step = Statement::Step::kRow;
  while ((step = sites.Next()) == Statement::Step::kRow) tables.sites.emplace_back(sites.Text(0));
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the sites: ") + sqlite3_errmsg(db);
    return false;
  }
  if (tables.sites.empty()) tables.sites.push_back(fallbackSite);
  Statement directory(db, "SELECT extension, name, department FROM extensions ORDER BY extension");
  if (!directory.ok()) {
    error = std::string("cannot read the directory: ") + sqlite3_errmsg(db);
    return false;
  }
  while ((step = directory.Next()) == Statement::Step::kRow) {
    tables.directory.push_back(
        {std::string(directory.Text(0)), std::string(directory.Text(1)), std::string(directory.Text(2))});
  }
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the directory: ") + sqlite3_errmsg(db);
    return false;
  }
  Statement tariffs(db,
                    "SELECT t.id, t.file_name, t.sha256, t.loaded_at, t.currency,"
                    " (SELECT COUNT(*) FROM tariff_rows r WHERE r.tariff_id = t.id) FROM tariffs t ORDER BY t.id");
  if (!tariffs.ok()) {
    error = std::string("cannot read the tariffs: ") + sqlite3_errmsg(db);
    return false;
  }
  while ((step = tariffs.Next()) == Statement::Step::kRow) {
    tables.tariffs.push_back({tariffs.Int(0), std::string(tariffs.Text(1)), std::string(tariffs.Text(2)),
                              std::string(tariffs.Text(3)), std::string(tariffs.Text(4)), tariffs.Int(5)});
  }
  if (step != Statement::Step::kDone) {
    error = std::string("cannot read the tariffs: ") + sqlite3_errmsg(db);
    return false;
  }
  return true;
}

static bool Run(PGconn* connection, const std::string& sql, const std::vector<std::string>& values,
                std::string& error) {
  std::vector<const char*> pointers;
  for (const std::string& value : values) pointers.push_back(value.c_str());
  PgResult result(PQexecParams(connection, sql.c_str(), static_cast<int>(pointers.size()), nullptr, pointers.data(),
                               nullptr, nullptr, 0));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  error = PgResultError(result.get());
  if (error.empty()) error = PgError(connection);
  return false;
}

static bool SendSite(PGconn* connection, const std::string& schema, const SiteTables& tables,
                     const std::string& site, std::string& error) {
  if (!Run(connection, "DELETE FROM " + schema + ".extensions WHERE site = $1", {site}, error)) return false;
  const std::string entry = "INSERT INTO " + schema + ".extensions (site, extension, name, department)"
                            " VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING";
  for (const DirectoryEntry& e : tables.directory) {
    // The central store keeps UTF-8; the directory file is read as UTF-8.
    if (!IsUtf8(e.extension) || !IsUtf8(e.name) || !IsUtf8(e.department)) continue;
    if (!Run(connection, entry, {site, e.extension, e.name, e.department}, error)) return false;
  }
  const std::string tariff = "INSERT INTO " + schema + ".tariffs (site, id, file_name, sha256, loaded_at, currency,"
                             " rows) VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT (site, id) DO UPDATE SET"
                             " file_name = EXCLUDED.file_name, sha256 = EXCLUDED.sha256, loaded_at = EXCLUDED.loaded_at,"
                             " currency = EXCLUDED.currency, rows = EXCLUDED.rows";
  for (const TariffEntry& t : tables.tariffs) {
    if (!IsUtf8(t.fileName)) continue;
    if (!Run(connection, tariff,
             {site, std::to_string(t.id), t.fileName, t.sha256, t.loadedAt, t.currency, std::to_string(t.rows)},
             error)) {
      return false;
    }
  }
  return true;
}

static bool SendAll(PGconn* connection, const std::string& schema, const SiteTables& tables, std::string& error) {
  for (const std::string& site : tables.sites) {
    if (!SendSite(connection, schema, tables, site, error)) return false;
  }
  return true;
}

bool SendSiteTables(PGconn* connection, const std::string& schema, const SiteTables& tables, std::string& error) {
  std::string ignored;
  if (!Run(connection, "BEGIN", {}, error)) {
    error = "cannot send the directory and tariffs: " + error;
    return false;
  }
  if (!SendAll(connection, schema, tables, error) || !Run(connection, "COMMIT", {}, error)) {
    Run(connection, "ROLLBACK", {}, ignored);
    error = "cannot send the directory and tariffs: " + error;
    return false;
  }
  return true;
}

}  // namespace smdr::host
