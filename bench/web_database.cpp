/*
 * Builds the SQLite file that the web benchmarks read, or keeps the one already there when its
 * schema check passes and it holds the expected number of calls. A new file gets its schema first,
 * then one transaction takes the calls and after them the tariff, the directory and the rejected
 * lines. Calls are drawn from a generator with a fixed seed, sorted by start and fed through one
 * prepared statement. Helpers return false and leave a message in `error`, and the first failure
 * ends the chain.
 */
#include "web_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "store/schema.h"

namespace smdr::bench {
namespace {

constexpr int kExtensions = 200;
constexpr int kListedExtensions = 180;  // the rest are not in the directory
constexpr int kRejectedLines = 2000;
const char* const kDepartments[] = {"Sales",    "Support", "Finance",    "Logistics", "Purchasing", "Legal",
                                    "Research", "Service", "Management", "Marketing", "Reception",  "IT"};

// The weights add up to 100. InsertCalls picks the number format by comparing `callClass`, and a
// name it doesn't list falls into the freephone branch, so a new kind needs a branch there too.
struct Kind {
  const char* callClass;
  int weight;         // in a hundred calls
  int64_t perMinute;  // cents
};
const Kind kKinds[] = {{"internal", 10, 0}, {"local", 38, 2},         {"national", 25, 6}, {"mobile", 18, 12},
                       {"international", 6, 45}, {"premium", 1, 150}, {"free", 2, 0}};
// Written without the leading 0, which InsertCalls puts in front: "30" becomes a number such as
// 030 and seven digits, with the destination "National 030".
const char* const kAreas[] = {"20", "30", "40", "61", "69", "89", "211", "351", "421", "511"};
const char* const kCountries[][2] = {{"1", "United States"}, {"33", "France"},   {"34", "Spain"},
                                     {"39", "Italy"},        {"44", "United Kingdom"}, {"48", "Poland"},
                                     {"81", "Japan"},        {"86", "China"}};

bool Exec(sqlite3* db, const char* sql, std::string& error) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  error = std::string(sqlite3_errmsg(db)) + " in " + sql;
  return false;
}

// A failed query or one without a row gives -1, which can't be mistaken for a count.
int64_t QueryInt(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  int64_t value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
    value = sqlite3_column_int64(statement, 0);
  }
  sqlite3_finalize(statement);
  return value;
}

// Opening read-only keeps a missing file from being created here. The generated values themselves
// are not compared, so after a change to the generator that keeps the number of calls, delete the
// old file to get the new data.
bool Reusable(const std::string& path) {
  sqlite3* db = nullptr;
  bool reusable = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    std::string error;
    reusable = host::CheckSchemaVersion(db, error) && QueryInt(db, "SELECT count(*) FROM calls") == kWebCalls;
  }
  // Outside the `if` because SQLite usually hands out a handle even when opening fails, and that
  // handle must be closed too.
  sqlite3_close(db);
  return reusable;
}

std::string Digits(std::mt19937_64& random, int count) {
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
  return digits;
}

// Turns an index from 0 to 199 into a number from 2001 to 2200.
std::string Extension(int index) { return std::to_string(2001 + index); }

// Formats in UTC. The buffer must hold the text and its terminator; the longest format used here
// gives 20 characters.
std::string Format(time_t seconds, const char* format) {
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char text[32];
  strftime(text, sizeof text, format, &utc);
  return text;
}

// `extension` is an index for Extension(), not the number that is dialed.
struct Call {
  time_t start;
  int extension;
};

// Weekdays busy, weekends quiet, office hours busiest; some extensions far
// busier than others. Sorted by start, as a PBX reports them.
std::vector<Call> CallTimes(std::mt19937_64& random, time_t firstDay) {
  std::vector<double> dayWeights;
  for (int day = 0; day < kWebDays; ++day) {
    // Day 0 of Unix time was a Thursday, hence the 3. For 2024-01-01, day 19723, (19723 + 3) % 7
    // is 0, a Monday.
    const int weekday = static_cast<int>((firstDay / 86400 + day + 3) % 7);  // 0: Monday
    dayWeights.push_back(weekday < 5 ? 1.0 : 0.12);
  }
  static const double kHourWeights[24] = {0.1, 0.05, 0.05, 0.05, 0.05, 0.1, 0.3, 1, 4, 7, 8, 7,
                                          4,   6,    7,    7,    6,    4,   2,   1, 0.6, 0.4, 0.2, 0.1};
  std::discrete_distribution<int> dayOf(dayWeights.begin(), dayWeights.end());
  std::discrete_distribution<int> hourOf(std::begin(kHourWeights), std::end(kHourWeights));
  std::vector<double> extensionWeights;
  // The weights repeat after 37 extensions: index 0 gets 1.02 and index 36 about 0.047, some 22
  // times less. The 0.02 lifts the quietest ones a little.
  for (int i = 0; i < kExtensions; ++i) extensionWeights.push_back(1.0 / (1 + i % 37) + 0.02);
  std::discrete_distribution<int> extensionOf(extensionWeights.begin(), extensionWeights.end());
  std::vector<Call> calls(kWebCalls);
  for (Call& call : calls) {
    call.start = firstDay + dayOf(random) * 86400 + hourOf(random) * 3600 + static_cast<time_t>(random() % 3600);
    call.extension = extensionOf(random);
  }
  std::sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.start < b.start; });
  return calls;
}

// Finalizes the statement on each way out of the function that holds it, before MakeWebDatabase
// closes the database; sqlite3_close refuses while statements are open. Don't copy it, or the
// statement would be finalized twice.
struct Insert {
  sqlite3_stmt* statement = nullptr;
  ~Insert() { sqlite3_finalize(statement); }
};

// SQLITE_TRANSIENT makes SQLite copy the text. Callers pass temporaries, which are gone before the
// statement is stepped.
void BindText(sqlite3_stmt* statement, int column, const std::string& text) {
  sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool InsertCalls(sqlite3* db, std::string& error) {
  std::mt19937_64 random(2026);
  struct tm first = {};
  strptime(kWebFirstDay, "%Y-%m-%d", &first);
  // timegm reads the date as UTC, matching gmtime_r in Format; mktime would shift the days by the
  // local time zone.
  const time_t firstDay = timegm(&first);
  Insert insert;
  // Parameters 1 to 11 count only the question marks, so the literals for kind, source and site
  // take no number.
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                         " call_kind, reserved1, reserved2, source, received_at, site, destination, class,"
                         " cost_cents, tariff_id) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, 'tcp:pbx', ?, 'hq', ?, ?, ?, ?)",
                         -1, &insert.statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  std::vector<int> kindWeights;
  for (const Kind& kind : kKinds) kindWeights.push_back(kind.weight);
  std::discrete_distribution<size_t> kindOf(kindWeights.begin(), kindWeights.end());
  std::exponential_distribution<double> durationOf(1.0 / 150);
  for (const Call& call : CallTimes(random, firstDay)) {
    const Kind& kind = kKinds[kindOf(random)];
    const std::string callClass = kind.callClass;
    std::string number, destination;
    if (callClass == "internal") {
      number = Extension(static_cast<int>(random() % kExtensions));
      destination = "Internal";
    } else if (callClass == "local") {
      number = Digits(random, 7);
      destination = "Local";
    } else if (callClass == "national") {
      const char* area = kAreas[random() % std::size(kAreas)];
      number = std::string("0") + area + Digits(random, 7);
      destination = std::string("National 0") + area;
    } else if (callClass == "mobile") {
      number = "07" + Digits(random, 9);
      destination = "Mobile";
    } else if (callClass == "international") {
      const auto& country = kCountries[random() % std::size(kCountries)];
      number = std::string("00") + country[0] + Digits(random, 9);
      destination = country[1];
    } else if (callClass == "premium") {
      number = "0900" + Digits(random, 6);
      destination = "Premium rate";
    } else {
      number = "0800" + Digits(random, 6);
      destination = "Freephone";
    }
    // Drawn with a mean of 150 seconds, cut to whole seconds and raised by one, so no call lasts 0
    // seconds; the cap is two hours.
    const int64_t duration = std::min<int64_t>(7200, 1 + static_cast<int64_t>(durationOf(random)));
    sqlite3_stmt* statement = insert.statement;
    // A stepped statement must be reset before new values can be bound.
    sqlite3_reset(statement);
    BindText(statement, 1, Format(call.start, "%Y-%m-%d"));
    BindText(statement, 2, Format(call.start, "%Y-%m-%d %H:%M:%S"));
    sqlite3_bind_int64(statement, 3, duration);
    BindText(statement, 4, Extension(call.extension));
    // Rounds up to started minutes: 60 seconds give 1 pulse, 61 give 2.
    sqlite3_bind_int64(statement, 5, (duration + 59) / 60);
    BindText(statement, 6, number);
    BindText(statement, 7, Format(call.start + duration + 3600, "%Y-%m-%dT%H:%M:%SZ"));
    // One call in twelve is unrated: no tariff row matched it.
    if (random() % 12 == 0) {
      // Bindings survive sqlite3_reset, so without these nulls an unrated call would carry the
      // destination and cost of the rated call before it.
      for (int column = 8; column <= 11; ++column) sqlite3_bind_null(statement, column);
    } else {
      BindText(statement, 8, destination);
      BindText(statement, 9, callClass);
      // Charges started minutes: a mobile call of 61 seconds costs 2 * 12 = 24 cents.
      sqlite3_bind_int64(statement, 10, (duration + 59) / 60 * kind.perMinute);
      // The tariff row with this id is added by InsertRest, later in the same transaction.
      sqlite3_bind_int64(statement, 11, 1);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
  }
  return true;
}

bool InsertRest(sqlite3* db, std::string& error) {
  if (!Exec(db,
            "INSERT INTO tariffs (id, file_name, sha256, loaded_at, currency) VALUES (1, 'tariff.csv',"
            " '9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08', '2024-01-01T08:00:00Z', 'EUR')",
            error)) {
    return false;
  }
  Insert listed;
  if (sqlite3_prepare_v2(db, "INSERT INTO extensions (extension, name, department) VALUES (?, ?, ?)", -1,
                         &listed.statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  // Lists 2001 to 2180, so 2181 to 2200 make calls without a directory entry. The twelve
  // departments are dealt out in turn, 15 people each.
  for (int i = 0; i < kListedExtensions; ++i) {
    sqlite3_reset(listed.statement);
    BindText(listed.statement, 1, Extension(i));
    BindText(listed.statement, 2, "Person " + std::to_string(i + 1));
    BindText(listed.statement, 3, kDepartments[static_cast<size_t>(i) % std::size(kDepartments)]);
    if (sqlite3_step(listed.statement) != SQLITE_DONE) {
      error = sqlite3_errmsg(db);
      return false;
    }
  }
  // Lines that were no call, spread over the two years.
  Insert rejected;
  // The recursive part counts i from 0 to ?3 - 1, so a single step inserts all the rejected lines,
  // each ?2 seconds after the one before.
  if (sqlite3_prepare_v2(db,
                         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?3 - 1)"
                         " INSERT INTO rejected (site, source, received_at, reason, log_text, line)"
                         " SELECT 'hq', 'tcp:pbx', strftime('%Y-%m-%dT%H:%M:%SZ', ?1, '+' || (i * ?2) || ' seconds'),"
                         " 'no layout matched', 'LINE GARBLED ' || i, CAST('LINE GARBLED ' || i AS BLOB) FROM n",
                         -1, &rejected.statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_text(rejected.statement, 1, kWebFirstDay, -1, SQLITE_STATIC);
  // Multiplies before dividing, in 64 bits: 730 days would give 63,072,000 / 2000 = 31,536 seconds
  // between lines.
  sqlite3_bind_int64(rejected.statement, 2, int64_t{kWebDays} * 86400 / kRejectedLines);
  sqlite3_bind_int64(rejected.statement, 3, kRejectedLines);
  if (sqlite3_step(rejected.statement) != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

}  // namespace

bool MakeWebDatabase(const std::string& path, std::string& error) {
  if (Reusable(path)) return true;
  // The side files go too, since SQLite could take a leftover log for part of the new database.
  // Names that don't exist are passed over.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
  std::fprintf(stderr, "making %s: %d calls...\n", path.c_str(), kWebCalls);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    error = "cannot create " + path;
    sqlite3_close(db);
    return false;
  }
  // As the collector keeps it; fast to write since nothing here must survive a crash.
  const bool made = Exec(db, "PRAGMA journal_mode=WAL", error) && Exec(db, "PRAGMA synchronous=OFF", error) &&
                    Exec(db, "PRAGMA cache_size=-262144", error) && host::UpgradeSchema(db, "hq", error) &&
                    Exec(db, "BEGIN", error) && InsertCalls(db, error) && InsertRest(db, error) &&
                    Exec(db, "COMMIT", error);
  if (!made) error = path + ": " + error;
  sqlite3_close(db);
  // Closing rolled back an unfinished transaction, but the file may already have its schema;
  // removing it lets the next run start afresh.
  if (!made) std::remove(path.c_str());
  return made;
}

}  // namespace smdr::bench
