/*
 * Prints calls, duration, pulses and most dialled numbers per extension for a range of dates.
 * PrintReport opens the database read-only, LoadTotals fills one ExtensionTotals per extension
 * with two queries, and PrintCsv or PrintTable writes them to stdout. Errors go to stderr. Texts
 * stay as the stored bytes until they are printed, when Shown turns them into UTF-8.
 */
#include "report.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "store/text_writers.h"
#include "text_escape.h"

namespace smdr::host {

namespace {

// `topNumbers` pairs a dialled number with how often it was called, most frequent first.
struct ExtensionTotals {
  std::string extension;
  long long calls = 0;
  long long seconds = 0;
  long long pulses = 0;
  std::vector<std::pair<std::string, long long>> topNumbers;
};

// Owns the connection. It must outlive the statements made on it, which holds here because they
// are local to LoadTotals.
class Database {
 public:
  // SQLite can hand back a handle even when opening fails, so this closes whatever Open left
  // behind.
  ~Database() {
    if (db_ != nullptr) sqlite3_close(db_);
  }
  bool Open(const std::string& path) {
    // Read-only mode without the create flag makes a missing file an error instead of a new empty
    // database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) return true;
    fprintf(stderr, "smdr-host report: cannot open the database %s: %s\n", path.c_str(),
            db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  // A failed prepare leaves `statement_` null, which ok() reports. SQLite reads the file lazily,
  // so a file that is no database may be noticed here and not in Open.
  Statement(sqlite3* db, const char* sql) : db_(db) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  bool ok() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  void BindRange(const ReportOptions& options) {
    const std::string since = options.since.empty() ? "0000-00-00" : options.since;
    const std::string until = options.until.empty() ? "9999-99-99" : options.until;
    sqlite3_bind_text(statement_, 1, since.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement_, 2, until.c_str(), -1, SQLITE_TRANSIENT);
  }
  const char* error() const { return sqlite3_errmsg(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

}  // namespace

// Reads the column as a blob with its length, so the bytes arrive unconverted; NULL gives "".
static std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// The first query makes the totals and the second adds the dialled numbers to them. `totals` is
// appended to and stays in the order of the first query.
static bool LoadTotals(sqlite3* db, const ReportOptions& options, std::vector<ExtensionTotals>& totals) {
  Statement sums(db,
                 "SELECT extension, COUNT(*), SUM(duration_s), SUM(pulses) FROM calls"
                 " WHERE call_date >= ?1 AND call_date <= ?2 GROUP BY extension ORDER BY extension");
  if (!sums.ok()) {
    fprintf(stderr, "smdr-host report: %s is not a database of calls: %s\n", options.dbPath.c_str(), sums.error());
    return false;
  }
  sums.BindRange(options);
  // Maps an extension to its position in `totals`; a pointer would dangle when push_back moves the
  // elements.
  std::map<std::string, size_t> index;
  while (sqlite3_step(sums.get()) == SQLITE_ROW) {
    ExtensionTotals row;
    row.extension = ColumnText(sums.get(), 0);
    row.calls = sqlite3_column_int64(sums.get(), 1);
    row.seconds = sqlite3_column_int64(sums.get(), 2);
    row.pulses = sqlite3_column_int64(sums.get(), 3);
    // Taken before the push, so the size is the position the row is about to get.
    index[row.extension] = totals.size();
    totals.push_back(std::move(row));
  }
  Statement numbers(db,
                    "SELECT extension, dialed_number, COUNT(*) AS times FROM calls"
                    " WHERE call_date >= ?1 AND call_date <= ?2"
                    " GROUP BY extension, dialed_number ORDER BY extension, times DESC, dialed_number");
  if (!numbers.ok()) return false;
  numbers.BindRange(options);
  while (sqlite3_step(numbers.get()) == SQLITE_ROW) {
    const auto found = index.find(ColumnText(numbers.get(), 0));
    // A call written between the two queries can bring an extension that the first did not see.
    if (found == index.end()) continue;
    auto& top = totals[found->second].topNumbers;
    // Rows come most dialled first within an extension, ties by number, so the first ones kept are
    // the top ones. With a limit of 0 the lists stay empty.
    if (static_cast<int>(top.size()) >= options.topNumbers) continue;
    top.emplace_back(ColumnText(numbers.get(), 1), sqlite3_column_int64(numbers.get(), 2));
  }
  return true;
}

// Hours are not wrapped into days: 3725 seconds give "1:02:05" and 90000 give "25:00:00".
static std::string Duration(long long seconds) {
  char text[32];
  snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

static std::string Shown(const std::string& bytes) {
  std::string out;
  AppendCp1250AsUtf8(out, bytes);
  return out;
}

// Gives for example "112 (5), 113 (2)", or "" when there are no numbers.
static std::string TopList(const ExtensionTotals& row) {
  std::string list;
  for (const auto& [number, times] : row.topNumbers) {
    if (!list.empty()) list += ", ";
    list += Shown(number) + " (" + std::to_string(times) + ")";
  }
  return list;
}

// Durations stay in whole seconds here, unlike in the table, and lines end in CRLF.
static void PrintCsv(const std::vector<ExtensionTotals>& totals) {
  std::string out = "extension,calls,duration_s,pulses,most_dialled\r\n";
  for (const ExtensionTotals& row : totals) {
    AppendCsvField(out, Shown(row.extension));
    out += "," + std::to_string(row.calls) + "," + std::to_string(row.seconds) + "," +
           std::to_string(row.pulses) + ",";
    // The list joins its numbers with commas, so it has to go through the field writer to remain
    // one column.
    AppendCsvField(out, TopList(row));
    out += "\r\n";
  }
  fputs(out.c_str(), stdout);
}

// Display width of a UTF-8 text, one column per code point.
static size_t Width(const std::string& text) {
  // Continuation bytes (10xxxxxx) add nothing, so "ř" in two bytes counts once.
  size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// Turns everything into text first, since the widths need the header, all rows and the total
// before a line can be printed.
static void PrintTable(const std::vector<ExtensionTotals>& totals) {
  std::vector<std::vector<std::string>> cells = {{"Extension", "Calls", "Duration", "Pulses", "Most dialled"}};
  long long calls = 0, seconds = 0, pulses = 0;
  for (const ExtensionTotals& row : totals) {
    cells.push_back({Shown(row.extension), std::to_string(row.calls), Duration(row.seconds),
                     std::to_string(row.pulses), TopList(row)});
    calls += row.calls;
    seconds += row.seconds;
    pulses += row.pulses;
  }
  cells.push_back({"Total", std::to_string(calls), Duration(seconds), std::to_string(pulses), ""});
  // One width per column of the header. A new column needs a change here, in each pushed row and
  // perhaps in the right-aligned range 1 to 3 below.
  std::vector<size_t> widths(5, 0);
  for (const auto& line : cells) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Width(line[i]));
  }
  auto print = [&](const std::vector<std::string>& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
      const std::string pad(widths[i] - Width(line[i]), ' ');
      const bool rightAligned = i >= 1 && i <= 3;
      // The last column gets no padding on its right, so long lists do not widen the other lines.
      out += rightAligned ? pad + line[i] : line[i] + (i + 1 < line.size() ? pad : "");
      if (i + 1 < line.size()) out += "  ";
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    puts(out.c_str());
  };
  auto rule = [&] {
    std::string out;
    for (size_t i = 0; i < widths.size(); ++i) out += std::string(widths[i], '-') + (i + 1 < widths.size() ? "  " : "");
    puts(out.c_str());
  };
  print(cells.front());
  rule();
  // Skips the header at the front and the total at the back. Without calls there are just those
  // two, and the rules follow each other directly.
  for (size_t i = 1; i + 1 < cells.size(); ++i) print(cells[i]);
  rule();
  print(cells.back());
}

// Nothing reaches stdout until loading has succeeded, so a failed run leaves no half-written
// report there.
int PrintReport(const ReportOptions& options) {
  Database db;
  if (!db.Open(options.dbPath)) return kExitRunFailed;
  std::vector<ExtensionTotals> totals;
  if (!LoadTotals(db.get(), options, totals)) return kExitRunFailed;
  if (options.csv) {
    PrintCsv(totals);
  } else {
    PrintTable(totals);
  }
  return kExitClean;
}

}  // namespace smdr::host
