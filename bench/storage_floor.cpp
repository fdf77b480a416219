// The floor of storing calls: the rows an import wrote, inserted again into a
// fresh database with the same schema and settings by a plain
// prepared-statement loop. Nothing an importer does can store them faster.
//   smdr_storage_floor --from IMPORTED_DB --db NEW_DB [--table calls]
// Reads the schema and every row of IMPORTED_DB first (not timed), then times
// opening NEW_DB, creating the schema, the inserts and the commit, and prints
// "rows=N seconds=S".
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One column of every row, kept as compactly as its values allow.
struct Column {
  std::string name;
  std::vector<int> types;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_NULL
  std::vector<std::int64_t> integers;
  std::vector<double> reals;
  std::vector<std::uint32_t> textEnds;  // into `texts`
  std::string texts;
};

struct Table {
  std::vector<std::string> schema;  // CREATE statements, the table first
  std::vector<Column> columns;      // all but the row id
  std::size_t rows = 0;
  int pageSize = 4096;              // the imported database's
};

}  // namespace

static int Fail(sqlite3* db, const char* what) {
  std::fprintf(stderr, "smdr_storage_floor: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no memory");
  return 1;
}

static bool ReadSchema(sqlite3* db, const std::string& table, Table& out) {
  sqlite3_stmt* statement = nullptr;
  const char* sql =
      "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 AND sql IS NOT NULL "
      "ORDER BY type = 'table' DESC";
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    out.schema.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  }
  sqlite3_finalize(statement);
  if (out.schema.empty()) return false;

  // The INTEGER PRIMARY KEY is the row id: the database assigns it, as it
  // did for the importer.
  const std::string info = "PRAGMA table_info(\"" + table + "\")";
  if (sqlite3_prepare_v2(db, info.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
    const bool rowId = sqlite3_column_int(statement, 5) == 1 && type == "INTEGER";
    if (rowId) continue;
    Column column;
    column.name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
    out.columns.push_back(std::move(column));
  }
  sqlite3_finalize(statement);
  return !out.columns.empty();
}

static bool ReadRows(sqlite3* db, const std::string& table, Table& out) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < out.columns.size(); ++i) {
    sql += (i == 0 ? "\"" : ", \"") + out.columns[i].name + "\"";
  }
  sql += " FROM \"" + table + "\" ORDER BY rowid";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (std::size_t i = 0; i < out.columns.size(); ++i) {
      Column& column = out.columns[i];
      const int index = static_cast<int>(i);
      const int type = sqlite3_column_type(statement, index);
      column.types.push_back(type);
      column.integers.push_back(type == SQLITE_INTEGER ? sqlite3_column_int64(statement, index)
                                                       : 0);
      column.reals.push_back(type == SQLITE_FLOAT ? sqlite3_column_double(statement, index) : 0.0);
      if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const void* bytes = sqlite3_column_blob(statement, index);
        const int size = sqlite3_column_bytes(statement, index);
        column.texts.append(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
      }
      column.textEnds.push_back(static_cast<std::uint32_t>(column.texts.size()));
    }
    ++out.rows;
  }
  return sqlite3_finalize(statement) == SQLITE_OK;
}

static void Bind(sqlite3_stmt* insert, const Column& column, std::size_t row, int index) {
  const int type = column.types[row];
  if (type == SQLITE_INTEGER) {
    sqlite3_bind_int64(insert, index, column.integers[row]);
    return;
  }
  if (type == SQLITE_FLOAT) {
    sqlite3_bind_double(insert, index, column.reals[row]);
    return;
  }
  if (type == SQLITE_NULL) {
    sqlite3_bind_null(insert, index);
    return;
  }
  const std::uint32_t start = row == 0 ? 0 : column.textEnds[row - 1];
  sqlite3_bind_text(insert, index, column.texts.data() + start,
                    static_cast<int>(column.textEnds[row] - start), SQLITE_STATIC);
}

// The timed part, with the importer's settings: its page size, WAL,
// synchronous NORMAL, a 16 MiB page cache and a commit every 100,000 rows.
static int InsertAll(const char* path, const Table& table, const std::string& name) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path, &db) != SQLITE_OK) return Fail(db, "cannot open the new database");
  // The page size first: the switch to WAL writes the first page.
  const std::string settings = "PRAGMA page_size = " + std::to_string(table.pageSize) +
                               "; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size = -16384";
  if (sqlite3_exec(db, settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot set the journal mode");
  }
  for (const std::string& create : table.schema) {
    if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Fail(db, "cannot create the schema");
    }
  }
  std::string sql = "INSERT INTO \"" + name + "\" (";
  std::string values = ") VALUES (";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    sql += (i == 0 ? "\"" : ", \"") + table.columns[i].name + "\"";
    values += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
  }
  sql += values + ")";
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot prepare the insert");
  }
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot begin");
  }
  for (std::size_t row = 0; row < table.rows; ++row) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      Bind(insert, table.columns[i], row, static_cast<int>(i + 1));
    }
    if (sqlite3_step(insert) != SQLITE_DONE) return Fail(db, "cannot insert");
    sqlite3_reset(insert);
    if ((row + 1) % 100000 == 0 &&
        sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return Fail(db, "cannot commit");
    }
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(db, "cannot commit");
  }
  return sqlite3_close(db) == SQLITE_OK ? 0 : Fail(db, "cannot close");
}

int main(int argc, char** argv) {
  std::string from;
  std::string to;
  std::string table = "calls";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--from") {
      from = argv[i + 1];
    } else if (option == "--db") {
      to = argv[i + 1];
    } else if (option == "--table") {
      table = argv[i + 1];
    } else {
      from.clear();
      break;
    }
  }
  if (argc % 2 != 1 || from.empty() || to.empty()) {
    std::fprintf(stderr,
                 "usage: smdr_storage_floor --from IMPORTED_DB --db NEW_DB [--table calls]\n");
    return 2;
  }

  sqlite3* source = nullptr;
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return Fail(source, "cannot open the imported database");
  }
  Table rows;
  if (!ReadSchema(source, table, rows)) return Fail(source, "cannot read the schema");
  if (!ReadRows(source, table, rows)) return Fail(source, "cannot read the rows");
  sqlite3_stmt* pageSize = nullptr;
  if (sqlite3_prepare_v2(source, "PRAGMA page_size", -1, &pageSize, nullptr) != SQLITE_OK ||
      sqlite3_step(pageSize) != SQLITE_ROW) {
    return Fail(source, "cannot read the page size");
  }
  rows.pageSize = sqlite3_column_int(pageSize, 0);
  sqlite3_finalize(pageSize);
  sqlite3_close(source);

  const auto start = std::chrono::steady_clock::now();
  if (InsertAll(to.c_str(), rows, table) != 0) return 1;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("rows=%zu seconds=%.6f\n", rows.rows, elapsed.count());
  return 0;
}
