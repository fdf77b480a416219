// A real SQLite database of the current schema in a temporary folder, with
// helpers to add calls, directory entries and tariffs for query tests.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "query/sqlite_reader.h"
#include "store/schema.h"

namespace smdr::host {

// One row for AddCall. The defaults make a valid call, so a test names just the fields it cares
// about, in the order declared here, as designated initializers require. An optional left unset is
// stored as NULL, which makes a call without costCents an unrated one.
struct TestCall {
  std::string site = "hq";
  std::string start = "2008-01-02 08:00:00";
  int64_t durationSeconds = 60;
  std::string extension = "201";
  std::string dialedNumber = "0992052994";
  int64_t pulses = 1;
  std::optional<std::string> destination;
  std::optional<std::string> callClass;
  std::optional<int64_t> costCents;
  std::optional<int64_t> tariffId;
};

class CallDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/smdr-query-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    path_ = folder_ + "/calls.db";
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db_), SQLITE_OK);
    std::string error;
    // The tables must exist before a test adds rows or reads through store_.
    ASSERT_TRUE(UpgradeSchema(db_, "hq", error)) << error;
    store_ = std::make_unique<SqliteReader>(db_);
  }
  void TearDown() override {
    // The database is closed before its file is removed, and the file goes first because rmdir
    // removes only an empty folder.
    sqlite3_close(db_);
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }

  // The id of the new row.
  int64_t AddCall(const TestCall& call) {
    sqlite3_stmt* statement = nullptr;
    // ?1 is used twice: the start "2008-01-02 08:00:00" also gives call_date its first ten
    // characters, "2008-01-02", so the two cannot disagree.
    EXPECT_EQ(sqlite3_prepare_v2(db_,
                                 "INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                                 " call_kind, reserved1, reserved2, source, received_at, site, destination, class,"
                                 " cost_cents, tariff_id) VALUES (substr(?1, 1, 10), ?1, ?2, ?3, ?4, ?5, 0, 0, 0,"
                                 " 'file:test', '2026-01-01T00:00:00Z', ?6, ?7, ?8, ?9, ?10)",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    auto text = [&](int index, const std::string& value) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the text need not outlive this call.
      sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    };
    auto optionalText = [&](int index, const std::optional<std::string>& value) {
      // A parameter that is never bound is NULL in SQLite, so skipping the bind is what stores an
      // unset value.
      if (value) text(index, *value);
    };
    auto optionalInt = [&](int index, std::optional<int64_t> value) {
      if (value) sqlite3_bind_int64(statement, index, *value);
    };
    text(1, call.start);
    sqlite3_bind_int64(statement, 2, call.durationSeconds);
    text(3, call.extension);
    sqlite3_bind_int64(statement, 4, call.pulses);
    text(5, call.dialedNumber);
    text(6, call.site);
    optionalText(7, call.destination);
    optionalText(8, call.callClass);
    optionalInt(9, call.costCents);
    optionalInt(10, call.tariffId);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value;
    // the statement is thus finalized after a failure too.
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db_);
    sqlite3_finalize(statement);
    return sqlite3_last_insert_rowid(db_);
  }

  void Exec(const std::string& sql) {
    char* message = nullptr;
    // A failure here leaves Exec but not the test that called it, which goes on without the rows.
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  }

  std::string folder_;
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unique_ptr<SqliteReader> store_;  // reads db_ as the reports and the pages do
};

}  // namespace smdr::host
