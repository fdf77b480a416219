/*
 * Runs tariff storage, the stored directory and the pricing of stored calls on a real SQLite file
 * made anew for each test. A tariff text goes through ReadTariff and SaveTariff, whose id is then
 * handed with a Rater to RateStoredCalls, which writes the prices into the calls table. Results
 * are checked by the returned counts and by SQL on the same connection. A tariff has to be saved
 * before calls are priced with it, as each priced call keeps the tariff's id.
 */
#include "accounting/tariff_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "accounting/tariff_reader.h"

namespace smdr::host::accounting {
namespace {

// The tables of schema version 4 that accounting reads and writes (a change
// of cost marks a call for forwarding again).
const char kTables[] =
    "CREATE TABLE calls (id INTEGER PRIMARY KEY, call_date TEXT NOT NULL, call_start TEXT NOT NULL,"
    " duration_s INTEGER NOT NULL, extension TEXT NOT NULL, pulses INTEGER NOT NULL,"
    " dialed_number TEXT NOT NULL, call_kind INTEGER NOT NULL, reserved1 INTEGER NOT NULL,"
    " reserved2 INTEGER NOT NULL, source TEXT NOT NULL, received_at TEXT NOT NULL,"
    " site TEXT NOT NULL DEFAULT '', import_id INTEGER,"
    " destination TEXT, class TEXT, cost_cents INTEGER, tariff_id INTEGER, forwarded INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX calls_by_date ON calls(call_date);"
    "CREATE TABLE tariffs (id INTEGER PRIMARY KEY, file_name TEXT NOT NULL, sha256 TEXT NOT NULL,"
    " loaded_at TEXT NOT NULL, currency TEXT NOT NULL);"
    "CREATE TABLE tariff_rows (tariff_id INTEGER NOT NULL, line INTEGER NOT NULL, prefix TEXT NOT NULL,"
    " destination TEXT NOT NULL, class TEXT NOT NULL, connect_fee INTEGER NOT NULL,"
    " per_minute INTEGER NOT NULL, first_s INTEGER NOT NULL, next_s INTEGER NOT NULL,"
    " minimum INTEGER NOT NULL, valid_from TEXT, PRIMARY KEY (tariff_id, line));"
    "CREATE TABLE extensions (extension TEXT PRIMARY KEY, name TEXT NOT NULL, department TEXT NOT NULL);";

const char kHeader[] = "prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,valid_from\n";

class TariffStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs off each other's file.
    path_ = ::testing::TempDir() + "accounting_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db";
    // A file left by a run that broke off would make CREATE TABLE fail.
    unlink(path_.c_str());
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, kTables, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  void TearDown() override {
    sqlite3_close(db_);
    unlink(path_.c_str());
  }

  // Adds a call with no price: destination, class, cost_cents and tariff_id stay NULL until a
  // rating fills them. The date is bound once and used three times, for call_date, call_start at
  // 08:00:00 and received_at. Ids count up from 1 in the order the calls are added, and the tests
  // rely on that.
  void AddCall(const char* date, int64_t seconds, const char* dialled, int64_t pulses = 0) {
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses,"
                                 " dialed_number, call_kind, reserved1, reserved2, source, received_at)"
                                 " VALUES (?1, ?1 || ' 08:00:00', ?2, '201', ?3, ?4, 0, 0, 0, 'file:t', ?1)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so they must stay alive
    // until the step below is done.
    sqlite3_bind_text(insert, 1, date, -1, SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, seconds);
    sqlite3_bind_int64(insert, 3, pulses);
    sqlite3_bind_text(insert, 4, dialled, -1, SQLITE_STATIC);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }

  // The first column of the first row of `sql`, as text ("NULL" for NULL).
  std::string Query(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    // The error text is returned as the value, so a mistyped query shows up in the failed
    // comparison.
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return sqlite3_errmsg(db_);
    std::string value = "no row";
    if (sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      // Copied now, since SQLite's text is gone once the statement is finalized.
      value = text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(statement);
    return value;
  }

  Tariff Load(const std::string& rows) {
    TariffLoad load = ReadTariff(kHeader + rows, "tariff.csv");
    EXPECT_TRUE(load.tariff.has_value()) << load.error;
    return std::move(*load.tariff);
  }

  std::string path_;
  sqlite3* db_ = nullptr;
};

TEST_F(TariffStore, ATariffIsStoredOnceWithItsRows) {
  const Tariff tariff = Load("01,Zagreb,local,0.05,0.6,60,60,0,\n060,Premium,premium,0,1.2345,60,60,0.5,2024-07-01\n");
  std::string error;
  const std::optional<int64_t> id = SaveTariff(db_, tariff, "tariff.csv", "EUR", error);
  ASSERT_TRUE(id.has_value()) << error;
  // Content and currency decide whether a tariff is already stored, not the file name: copy.csv
  // gets the first id back, and the stored row keeps the name tariff.csv.
  EXPECT_EQ(SaveTariff(db_, tariff, "copy.csv", "EUR", error), id);
  EXPECT_EQ(Query("SELECT count(*) FROM tariffs"), "1");
  const std::optional<int64_t> inKuna = SaveTariff(db_, tariff, "tariff.csv", "HRK", error);
  ASSERT_TRUE(inKuna.has_value()) << error;
  EXPECT_NE(inKuna, id);
  EXPECT_EQ(Query("SELECT file_name || ' ' || currency || ' ' || length(sha256) FROM tariffs WHERE id = 1"),
            "tariff.csv EUR 64");
  // Amounts are stored in ten-thousandths, 0.05 as 500 and 0.6 as 6000, and lines start at 2,
  // after the header. An empty valid_from is stored as NULL, which this query shows as always.
  EXPECT_EQ(Query("SELECT group_concat(line || ':' || prefix || ':' || class || ':' || connect_fee || ':' ||"
                  " per_minute || ':' || minimum || ':' || ifnull(valid_from, 'always'), ' ')"
                  " FROM (SELECT * FROM tariff_rows WHERE tariff_id = 1 ORDER BY line)"),
            "2:01:local:500:6000:0:always 3:060:premium:0:12345:5000:2024-07-01");
  const Tariff changed = Load("01,Zagreb,local,0.05,0.5,60,60,0,\n");
  const std::optional<int64_t> second = SaveTariff(db_, changed, "tariff.csv", "EUR", error);
  ASSERT_TRUE(second.has_value()) << error;
  EXPECT_NE(second, id);
  // Two rows in EUR, the same two in HRK and one of the changed tariff: saving a new tariff leaves
  // the rows of the old ones.
  EXPECT_EQ(Query("SELECT count(*) FROM tariff_rows"), "5");
}

TEST_F(TariffStore, TheDirectoryIsReplacedWhole) {
  std::string error;
  ASSERT_TRUE(ReplaceDirectory(db_, Directory({{"201", "Ana", "Sales"}, {"202", "Ivo", "IT"}}), error)) << error;
  ASSERT_TRUE(ReplaceDirectory(db_, Directory({{"203", "Maja", "IT"}, {"202", "Ivo Ivić", "Sales"}}), error))
      << error;
  const std::optional<Directory> stored = LoadStoredDirectory(db_, error);
  ASSERT_TRUE(stored.has_value()) << error;
  ASSERT_EQ(stored->entries().size(), 2u);
  // 201 was only in the first directory, so finding it would mean that the two were merged.
  EXPECT_EQ(stored->Find("201"), nullptr);
  ASSERT_NE(stored->Find("202"), nullptr);
  EXPECT_EQ(stored->Find("202")->name, "Ivo Ivić");
  EXPECT_EQ(stored->Find("203")->department, "IT");
}

TEST_F(TariffStore, StoredCallsArePricedAgainAfterATariffChange) {
  AddCall("2024-03-01", 61, "014567890");   // 120 cents, then 100
  AddCall("2024-03-01", 30, "0981063619");  // 30 cents either way
  AddCall("2024-03-02", 10, "4640413");     // unrated
  AddCall("2024-03-03", 61, "014567890");   // outside the second period
  // A batch and a bit more of calls on one day, 60 cents each.
  ASSERT_EQ(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  // One transaction spares a commit per call. With more calls on a day than a batch takes, the
  // next batch has to go on within the same date, and a skipped or repeated call would upset the
  // exact counts below.
  for (int i = 0; i < 10001; ++i) AddCall("2024-02-01", 60, "01804168");
  ASSERT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

  const Tariff first = Load("01,Zagreb,local,0,0.6,60,60,0,\n09,Mobile,mobile,0,0.6,30,6,0,\n");
  std::string error;
  const std::optional<int64_t> firstId = SaveTariff(db_, first, "tariff.csv", "EUR", error);
  ASSERT_TRUE(firstId.has_value()) << error;
  const Rater firstRater(first);
  // Empty dates set no bound. The call without a matching prefix still counts in callsRated but
  // not in callsChanged, hence 10005 against 10004.
  StoredRating rating = RateStoredCalls(db_, firstRater, *firstId, "", "");
  ASSERT_TRUE(rating.ok) << rating.error;
  EXPECT_EQ(rating.callsRated, 10005);
  EXPECT_EQ(rating.callsChanged, 10004);
  // 61 seconds run into a second block of 60, so two minutes at 0.6 cost 120 cents; 4640413 adds
  // nothing.
  EXPECT_EQ(rating.centsChange, 120 + 30 + 120 + 10001 * 60);
  EXPECT_EQ(Query("SELECT ifnull(destination, 'NULL') || ' ' || ifnull(class, 'NULL') || ' ' ||"
                  " ifnull(cost_cents, 'NULL') || ' ' || ifnull(tariff_id, 'NULL') FROM calls WHERE id = 3"),
            "NULL NULL NULL NULL");
  EXPECT_EQ(Query("SELECT destination || ' ' || class || ' ' || cost_cents || ' ' || tariff_id FROM calls"
                  " WHERE id = 2"),
            "Mobile mobile 30 1");

  // Idempotent.
  rating = RateStoredCalls(db_, firstRater, *firstId, "", "");
  ASSERT_TRUE(rating.ok) << rating.error;
  EXPECT_EQ(rating.callsRated, 10005);
  EXPECT_EQ(rating.callsChanged, 0);
  EXPECT_EQ(rating.centsChange, 0);

  // Zagreb cheaper, 04x new; only 2024-03-01 to 2024-03-02.
  const Tariff second =
      Load("01,Zagreb,local,0,0.5,60,60,0,\n09,Mobile,mobile,0,0.6,30,6,0,\n4,Local,local,0.1,0,60,60,0,\n");
  const std::optional<int64_t> secondId = SaveTariff(db_, second, "tariff.csv", "EUR", error);
  ASSERT_TRUE(secondId.has_value()) << error;
  const Rater secondRater(second);
  // Both end dates belong to the period, so calls 1, 2 and 3 are looked at and call 4 keeps its
  // old price and tariff.
  rating = RateStoredCalls(db_, secondRater, *secondId, "2024-03-01", "2024-03-02");
  ASSERT_TRUE(rating.ok) << rating.error;
  EXPECT_EQ(rating.callsRated, 3);
  // Call 2 still costs 30 cents and is not counted as changed, though its tariff id does move to
  // 2.
  EXPECT_EQ(rating.callsChanged, 2);
  // Call 1 falls from 120 to 100, and call 3, unrated so far, costs the connect fee of 0.1, or 10
  // cents: a change of -10 in all.
  EXPECT_EQ(rating.centsChange, (100 - 120) + 10);
  EXPECT_EQ(Query("SELECT cost_cents || ' ' || tariff_id FROM calls WHERE id = 4"), "120 1");
  EXPECT_EQ(Query("SELECT cost_cents || ' ' || tariff_id FROM calls WHERE id = 2"), "30 2");
  EXPECT_EQ(Query("SELECT sum(cost_cents) FROM calls"), std::to_string(100 + 30 + 10 + 120 + 10001 * 60));

  rating = RateStoredCalls(db_, secondRater, *secondId, "2024-03-01", "2024-03-02");
  ASSERT_TRUE(rating.ok) << rating.error;
  EXPECT_EQ(rating.callsChanged, 0);
}

}  // namespace
}  // namespace smdr::host::accounting
