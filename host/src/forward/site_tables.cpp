#include "forward/site_tables.h"

#include "forward/central_connection.h"
#include "query/call_filter.h"  // IsUtf8
#include "store/statement.h"

namespace smdr::host {

bool ReadSiteTables(sqlite3* db, std::vector<TablesKey> keys, SiteTables& tables, std::string& error) {
  tables = SiteTables{};
  tables.keys = std::move(keys);
  Statement directory(db, "SELECT extension, name, department FROM extensions ORDER BY extension");
  if (!directory.ok()) {
    error = std::string("cannot read the directory: ") + sqlite3_errmsg(db);
    return false;
  }
  Statement::Step step = Statement::Step::kRow;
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
  const PgResult result = PgExecParams(connection, sql, values);
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  error = PgResultError(result.get());
  if (error.empty()) error = PgError(connection);
  return false;
}

std::string PgTextArray(const std::vector<std::string>& texts) {
  std::string array = "{";
  for (const std::string& text : texts) {
    if (array.size() > 1) array += ',';
    array += '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') array += '\\';
      array += c;
    }
    array += '"';
  }
  return array + "}";
}

// Every key and site gets the whole directory and every tariff: a few
// statements whatever their size, the rows in arrays.
static bool SendAll(PGconn* connection, const std::string& schema, const SiteTables& tables, std::string& error) {
  std::vector<std::string> stores, sites;
  for (const TablesKey& key : tables.keys) {
    // The central store keeps UTF-8; a site from --site is.
    if (!IsUtf8(key.site)) continue;
    stores.push_back(key.storeId);
    sites.push_back(key.site);
  }
  if (stores.empty()) return true;
  const std::string keys = "unnest($1::text[], $2::text[]) AS k(store_id, site)";
  if (!Run(connection, "DELETE FROM " + schema + ".extensions e USING " + keys +
                           " WHERE e.store_id = k.store_id AND e.site = k.site",
           {PgTextArray(stores), PgTextArray(sites)}, error)) {
    return false;
  }
  std::vector<std::string> extensions, names, departments;
  for (const DirectoryEntry& e : tables.directory) {
    // The directory file is read as UTF-8.
    if (!IsUtf8(e.extension) || !IsUtf8(e.name) || !IsUtf8(e.department)) continue;
    extensions.push_back(e.extension);
    names.push_back(e.name);
    departments.push_back(e.department);
  }
  if (!extensions.empty() &&
      !Run(connection, "INSERT INTO " + schema + ".extensions (store_id, site, extension, name, department)"
                       " SELECT k.store_id, k.site, d.extension, d.name, d.department FROM " + keys +
                       " CROSS JOIN unnest($3::text[], $4::text[], $5::text[]) AS d(extension, name, department)"
                       " ON CONFLICT DO NOTHING",
           {PgTextArray(stores), PgTextArray(sites), PgTextArray(extensions), PgTextArray(names),
            PgTextArray(departments)},
           error)) {
    return false;
  }
  std::vector<std::string> ids, files, hashes, loaded, currencies, rows;
  for (const TariffEntry& t : tables.tariffs) {
    if (!IsUtf8(t.fileName)) continue;
    ids.push_back(std::to_string(t.id));
    files.push_back(t.fileName);
    hashes.push_back(t.sha256);
    loaded.push_back(t.loadedAt);
    currencies.push_back(t.currency);
    rows.push_back(std::to_string(t.rows));
  }
  if (ids.empty()) return true;
  return Run(connection, "INSERT INTO " + schema + ".tariffs (store_id, site, id, file_name, sha256, loaded_at,"
                         " currency, rows) SELECT k.store_id, k.site, t.id, t.file_name, t.sha256, t.loaded_at,"
                         " t.currency, t.rows FROM " + keys +
                         " CROSS JOIN unnest($3::bigint[], $4::text[], $5::text[], $6::text[], $7::text[],"
                         " $8::bigint[]) AS t(id, file_name, sha256, loaded_at, currency, rows)"
                         " ON CONFLICT (store_id, site, id) DO UPDATE SET file_name = EXCLUDED.file_name,"
                         " sha256 = EXCLUDED.sha256, loaded_at = EXCLUDED.loaded_at, currency = EXCLUDED.currency,"
                         " rows = EXCLUDED.rows",
             {PgTextArray(stores), PgTextArray(sites), PgTextArray(ids), PgTextArray(files), PgTextArray(hashes),
              PgTextArray(loaded), PgTextArray(currencies), PgTextArray(rows)},
             error);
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
