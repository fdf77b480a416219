/*
 * Holds the SQL fragments of each engine in a constant table and builds the FROM text of the call
 * queries from them. DialectOf picks the table by engine, and FilteredCalls takes its join
 * condition from there. CallsFor leaves the join out when the filter does not need the directory;
 * both forms name the calls `c`, so the same conditions fit after either.
 */
#include "query/sql_dialect.h"

namespace smdr::host {

// Times are text here, so parts are cut by position, counted from 1: in "2024-05-06 13:45:00",
// substr 1,10 is the day and 12,2 is "13". GLOB must match the whole text, hence the stars around
// the class.
static const SqlDialect kSqlite = {
    .callStart = "c.call_start",
    .callDate = "c.call_date",
    .startDay = "substr(c.call_start, 1, 10)",
    .startHour = "substr(c.call_start, 12, 2)",
    .startHourNumber = "CAST(substr(c.call_start, 12, 2) AS INTEGER)",
    .extension = "c.extension",
    .dialedNumber = "c.dialed_number",
    .receivedAt = "r.received_at",
    .callReceivedAt = "c.received_at",
    .directoryJoin = "e.extension = c.extension",
    .tariffJoin = "t.id = c.tariff_id",
    .storeKey = "''",
    .byteOrder = "",
    .notDigitsPattern = " GLOB '*[^0-9]*'",
    .describedFields = "c.direction, c.trunk, c.caller_number, c.account_code, c.pbx_cost_cents",
};

// COALESCE takes the exact bytes where they are kept and otherwise the text turned into bytes, so
// both branches have one type.
static const SqlDialect kPostgres = {
    .callStart = "to_char(c.call_start, 'YYYY-MM-DD HH24:MI:SS')",
    .callDate = "to_char(c.call_date, 'YYYY-MM-DD')",
    .startDay = "to_char(c.call_start, 'YYYY-MM-DD')",
    .startHour = "to_char(c.call_start, 'HH24')",
    .startHourNumber = "CAST(extract(hour FROM c.call_start) AS integer)",
    .extension = "COALESCE(c.extension_bytes, convert_to(c.extension, 'UTF8'))",
    .dialedNumber = "COALESCE(c.dialed_number_bytes, convert_to(c.dialed_number, 'UTF8'))",
    .receivedAt = "to_char(r.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
    .callReceivedAt = "to_char(c.received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')",
    .directoryJoin = "e.store_id = c.store_id AND e.site = c.site AND e.extension = c.extension",
    .tariffJoin = "t.store_id = c.store_id AND t.site = c.site AND t.id = c.tariff_id",
    .storeKey = "c.store_id",
    .byteOrder = " COLLATE \"C\"",
    .notDigitsPattern = " ~ '[^0-9]'",
    .describedFields = "c.direction, COALESCE(c.trunk_bytes, convert_to(c.trunk, 'UTF8')),"
                       " COALESCE(c.caller_number_bytes, convert_to(c.caller_number, 'UTF8')),"
                       " COALESCE(c.account_code_bytes, convert_to(c.account_code, 'UTF8')), c.pbx_cost_cents",
};

const SqlDialect& DialectOf(Engine engine) {
  switch (engine) {
    case Engine::kSqlite: return kSqlite;
    case Engine::kPostgres: return kPostgres;
  }
  return kSqlite;
}

// The LEFT JOIN keeps calls whose extension has no directory entry; their `e` columns are NULL.
std::string FilteredCalls(const StoreReader& store) {
  return store.Table("calls") + " c LEFT JOIN " + store.Table("extensions") + " e ON " +
         DialectOf(store.engine()).directoryJoin;
}

std::string CallsFor(const StoreReader& store, const CallFilter& filter) {
  if (NeedsDirectory(filter)) return FilteredCalls(store);
  return store.Table("calls") + " c";
}

}  // namespace smdr::host
