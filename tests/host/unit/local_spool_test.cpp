// The local database as the forwarder's spool: what a batch reads, and that
// a row changed while its batch travelled stays unforwarded.
#include "forward/local_spool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "call_db_fixture.h"

namespace smdr::host {
namespace {

// Adds a look at the forwarded flag to the call database fixture. Forwarded reads through db_ and
// not through the spool under test, so it shows what was really stored.
class LocalSpoolTest : public CallDbTest {
 protected:
  int64_t Forwarded(const char* table, int64_t id) {
    sqlite3_stmt* statement = nullptr;
    // A table name cannot be bound as an SQL parameter, so it is joined into the text; the id is
    // bound.
    const std::string sql = std::string("SELECT forwarded FROM ") + table + " WHERE id = ?1";
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_int64(statement, 1, id);
    // There must be a row before its column is read, so an id that does not exist fails here.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const int64_t forwarded = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return forwarded;
  }

  LocalSpool spool_;
  ForwardBatch batch_;
  std::string error_;
};

// The directory and tariffs go with every site the database's calls are of,
// a call stored without a site counting as the run's: so the central store
// names the calls of each as the database does.
TEST_F(LocalSpoolTest, TheDirectoryAndTariffsGoToEverySiteTheDatabaseHolds) {
  ASSERT_TRUE(spool_.Open(path_, 1000, false, error_)) << error_;
  // The %s takes the site; the other columns stay the same, so the site is what tells these calls
  // apart.
  const char* const insert =
      "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind, reserved1,"
      " reserved2, source, received_at, site) VALUES ('2008-01-02', '2008-01-02 08:00:00', 1, '201', 0, '1', 0, 0, 0,"
      " 'file:old', '2008-01-02T08:00:00Z', '%s')";
  const struct {
    const char* site;  // of a call stored before reading; null: none
    std::vector<std::string> sites;
  } cases[] = {
      {nullptr, {}},
      {"zagreb", {"zagreb"}},
      {"split", {"split", "zagreb"}},
      {"zagreb", {"split", "zagreb"}},
      {"", {"fallback", "split", "zagreb"}},
  };
  // The cases build on one another in one database: the second zagreb call adds no site, and the
  // last call, stored with an empty site, adds the fallback given to ReadSiteTables.
  for (const auto& testCase : cases) {
    if (testCase.site != nullptr) {
      char sql[512];
      snprintf(sql, sizeof sql, insert, testCase.site);
      Exec(sql);
    }
    LocalSpool spool;
    ASSERT_TRUE(spool.Open(path_, 1000, false, error_)) << error_;
    SiteTables tables;
    ASSERT_TRUE(spool.ReadSiteTables("fallback", tables, error_)) << error_;
    std::vector<std::string> sites;
    // Each site is expected once and in alphabetical order, although zagreb was stored before
    // split.
    for (const TablesKey& key : tables.keys) sites.push_back(key.site);
    EXPECT_EQ(sites, testCase.sites) << (testCase.site ? testCase.site : "no call");
  }
}

// MarkForwarded must compare the stored row with what the batch read, as the flag alone cannot
// tell: each change sets forwarded to 0, which it already was. Cost, destination, class and tariff
// count, so a cost going from 120 to 150 keeps the row back, while 120 written again does not.
TEST_F(LocalSpoolTest, ARowChangedOnItsWayStaysUnforwarded) {
  ASSERT_TRUE(spool_.Open(path_, 1000, false, error_)) << error_;
  const struct {
    const char* change;  // SQL run between the read and the mark; ? is the call's id
    int64_t forwarded;
  } cases[] = {
      {"", 1},
      {"UPDATE calls SET cost_cents = 150, forwarded = 0 WHERE id = ?", 0},
      {"UPDATE calls SET destination = 'Split', forwarded = 0 WHERE id = ?", 0},
      {"UPDATE calls SET class = 'mobile', forwarded = 0 WHERE id = ?", 0},
      {"UPDATE calls SET tariff_id = 8, forwarded = 0 WHERE id = ?", 0},
      {"UPDATE calls SET cost_cents = 120, forwarded = 0 WHERE id = ?", 1},  // re-rated to the same cost
      {"UPDATE calls SET dialed_number = '1', forwarded = 0 WHERE id = ?", 1},  // not a column that changes
  };
  for (const auto& c : cases) {
    // These values differ from the ones the updates write, except for the cost of 120 that is
    // repeated on purpose.
    TestCall call;
    call.destination = "Zagreb";
    call.callClass = "national";
    call.costCents = 120;
    call.tariffId = 7;
    const int64_t id = AddCall(call);
    ASSERT_TRUE(spool_.Read(1000, "hq", 0, 0, batch_, error_)) << error_;
    ASSERT_FALSE(batch_.callsRead.empty());
    // A row held back by an earlier case is read again in this batch, so the new call is looked
    // for at the end.
    ASSERT_EQ(batch_.callsRead.back().id, id);
    std::string change = c.change;
    // Exec gets finished SQL without parameters, so the id replaces the question mark as text. The
    // first case has no change and shows that an untouched row is marked.
    if (const size_t at = change.find('?'); at != std::string::npos) change.replace(at, 1, std::to_string(id));
    if (!change.empty()) Exec(change);
    size_t calls = 0, imports = 0;
    ASSERT_TRUE(spool_.MarkForwarded(batch_, calls, imports, error_)) << error_;
    EXPECT_EQ(Forwarded("calls", id), c.forwarded) << c.change;
  }
}

// The calls get the ids 1 to 6, and the sixth has no site. The test reads 1 and 2, then 5 and 6,
// and marks only the second batch.
TEST_F(LocalSpoolTest, ABatchReadsAfterTheOneOnItsWayAndFillsInTheSite) {
  for (int i = 0; i < 5; ++i) AddCall(TestCall{});
  TestCall siteless;
  siteless.site = "";
  const int64_t last = AddCall(siteless);
  ASSERT_TRUE(spool_.Open(path_, 1000, false, error_)) << error_;

  ASSERT_TRUE(spool_.Read(2, "branch", 0, 0, batch_, error_)) << error_;
  ASSERT_EQ(batch_.callsRead.size(), 2u);
  EXPECT_EQ(batch_.callsRead[0].id, 1);
  EXPECT_EQ(batch_.calls.rows(), 2u);
  const std::string& store = spool_.identity().storeId;
  ASSERT_EQ(store.size(), 36u);
  // A stored site wins over the "branch" passed to Read: the row says hq. The \N stands for a null
  // column in PostgreSQL's COPY text.
  EXPECT_TRUE(batch_.calls.data().starts_with(store + "\thq\t1\t2008-01-02\t2008-01-02 08:00:00\t60\t201\t\\N\t1\t"))
      << batch_.calls.data();

  // The 4 is the last call id already on its way, so reading goes on at 5 even though nothing has
  // been marked yet.
  ASSERT_TRUE(spool_.Read(1000, "branch", 4, 0, batch_, error_)) << error_;
  ASSERT_EQ(batch_.callsRead.size(), 2u);
  EXPECT_EQ(batch_.callsRead[0].id, 5);
  EXPECT_EQ(batch_.callsRead[1].id, last);
  // The leading newline ties the match to the start of a row; this call is the second in the
  // batch.
  EXPECT_NE(batch_.calls.data().find("\n" + store + "\tbranch\t" + std::to_string(last) + "\t"), std::string::npos)
      << batch_.calls.data();

  LocalBacklog backlog;
  ASSERT_TRUE(spool_.ReadBacklog(backlog, error_)) << error_;
  // Reading marks nothing, so all six still count after two reads.
  EXPECT_EQ(backlog.unforwardedCalls, 6);
  size_t calls = 0, imports = 0;
  ASSERT_TRUE(spool_.MarkForwarded(batch_, calls, imports, error_)) << error_;
  EXPECT_EQ(calls, 2u);
  ASSERT_TRUE(spool_.ReadBacklog(backlog, error_)) << error_;
  // Calls 1 to 4 remain: the second Read replaced the first batch in batch_, so only 5 and 6 were
  // marked.
  EXPECT_EQ(backlog.unforwardedCalls, 4);
  EXPECT_EQ(backlog.oldestUnforwardedStart, "2008-01-02 08:00:00");
  EXPECT_FALSE(backlog.lastSuccess.empty());
  EXPECT_TRUE(spool_.HasWork());
}

TEST_F(LocalSpoolTest, AnImportThatWentOnIsSentAgain) {
  Exec("INSERT INTO imports (site, source, started_at, status) VALUES ('hq', 'stdin', '2026-01-01T00:00:00Z',"
       " 'running'), ('hq', 'file:a.log', '2026-01-01T00:00:00Z', 'complete')");
  ASSERT_TRUE(spool_.Open(path_, 1000, false, error_)) << error_;
  ASSERT_TRUE(spool_.Read(1000, "hq", 0, 0, batch_, error_)) << error_;
  ASSERT_EQ(batch_.importsRead.size(), 2u);
  // As the ledger does while the input runs.
  Exec("UPDATE imports SET lines_read = 10, forwarded = 0 WHERE id = 1");
  size_t calls = 0, imports = 0;
  ASSERT_TRUE(spool_.MarkForwarded(batch_, calls, imports, error_)) << error_;
  // Both imports were in the batch, but the first has changed since it was read, so only the
  // second is marked.
  EXPECT_EQ(imports, 1u);
  EXPECT_EQ(Forwarded("imports", 1), 0);
  EXPECT_EQ(Forwarded("imports", 2), 1);
  // No call was added here, so the import held back is the work that remains.
  EXPECT_TRUE(spool_.HasWork());
}

// Rows stored before the database had its id travel under the key their
// site gave them centrally; the later ones under the store id.
TEST_F(LocalSpoolTest, RowsFromBeforeTheStoreIdKeepTheKeyOfTheirSite) {
  // Ids 1 to 3 belong to hq, 4 has no site and 5 is hq again.
  for (int i = 0; i < 3; ++i) AddCall(TestCall{});
  TestCall siteless;
  siteless.site = "";
  AddCall(siteless);
  AddCall(TestCall{});
  // The bound is the last id that keeps the site's key: call 4 still travels under site:branch,
  // call 5 under the store id. Rejected lines have a bound of their own, set to 1 below.
  Exec("UPDATE store_meta SET value = '4' WHERE key = 'site_keyed_calls_to'");
  Exec("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
       " ('hq', 'stdin', '2026-01-01T00:00:00Z', 'time', 'x', 'y'), ('hq', 'stdin', '2026-01-01T00:00:01Z',"
       " 'time', 'x', 'z')");
  Exec("UPDATE store_meta SET value = '1' WHERE key = 'site_keyed_rejected_to'");
  ASSERT_TRUE(spool_.Open(path_, 1000, false, error_)) << error_;
  const std::string& store = spool_.identity().storeId;
  ASSERT_TRUE(spool_.Read(1000, "branch", 0, 0, batch_, error_)) << error_;
  const std::string& calls = batch_.calls.data();
  const struct {
    const char* key;  // the store column, empty: the store id
    const char* site;
    int id;
  } expected[] = {{"site:hq", "hq", 1}, {"site:hq", "hq", 2}, {"site:hq", "hq", 3},
                  {"site:branch", "branch", 4}, {"", "hq", 5}};
  // Marks the start of the current row and moves past each newline, so the rows must come in id
  // order with nothing between them.
  size_t at = 0;
  for (const auto& row : expected) {
    const std::string key = *row.key ? row.key : store;
    const std::string start = key + "\t" + row.site + "\t" + std::to_string(row.id) + "\t";
    EXPECT_EQ(calls.compare(at, start.size(), start), 0) << "row " << row.id << ": " << calls.substr(at, 80);
    at = calls.find('\n', at) + 1;
  }
  EXPECT_TRUE(batch_.rejected.data().starts_with("site:hq\thq\t1\t")) << batch_.rejected.data();
  EXPECT_NE(batch_.rejected.data().find("\n" + store + "\thq\t2\t"), std::string::npos) << batch_.rejected.data();
}

// Open must return false and leave a reason that names the cause: the version found, or the file
// that is not there.
TEST_F(LocalSpoolTest, ADatabaseOfAnotherVersionIsNotOpened) {
  Exec("PRAGMA user_version = 3");
  EXPECT_FALSE(spool_.Open(path_, 1000, false, error_));
  EXPECT_NE(error_.find("schema version 3"), std::string::npos) << error_;
  EXPECT_FALSE(spool_.Open(folder_ + "/missing.db", 1000, true, error_));
  EXPECT_NE(error_.find("missing.db"), std::string::npos) << error_;
}

}  // namespace
}  // namespace smdr::host
