#include "store/statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host {
namespace {

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (a, b, c)", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }
  sqlite3* db_ = nullptr;
};

// In order means by parameter number, not by where a parameter stands in
// the text: ?2 before ?1 still takes the second value.
TEST_F(StatementTest, BindsInParameterOrder) {
  Statement insert(db_, "INSERT INTO t (a, b, c) VALUES (?2, ?1, ?3)");
  ASSERT_TRUE(insert.ok()) << insert.error();
  ASSERT_TRUE(insert.Bind(int64_t{1}).Bind("two").BindNull().Run()) << insert.error();
  Statement select(db_, "SELECT a, b, c FROM t");
  ASSERT_EQ(select.Next(), Statement::Step::kRow);
  EXPECT_EQ(select.Text(0), "two");
  EXPECT_EQ(select.Int(1), 1);
  EXPECT_TRUE(select.IsNull(2));
  EXPECT_EQ(select.OptionalText(2), std::nullopt);
  EXPECT_EQ(select.OptionalInt(2), std::nullopt);
  EXPECT_EQ(select.Next(), Statement::Step::kDone);
}

// A line of a PBX may hold a NUL: the bytes come back whole, with their length.
TEST_F(StatementTest, ColumnsAreExactBytes) {
  const std::string bytes("a\0b\xff", 4);
  Statement insert(db_, "INSERT INTO t (a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.BindBlob(bytes).Bind(std::string_view(bytes)).Run()) << insert.error();
  Statement select(db_, "SELECT a, b FROM t");
  ASSERT_EQ(select.Next(), Statement::Step::kRow);
  EXPECT_EQ(select.Text(0), bytes);
  EXPECT_EQ(select.Text(1), bytes);
  EXPECT_EQ(select.OptionalText(0), std::optional<std::string_view>(bytes));
}

// A kept statement reset between uses starts from the first parameter again,
// and borrowed bytes are read at the step.
TEST_F(StatementTest, ResetReusesTheStatement) {
  Statement insert(db_, "INSERT INTO t (a, b) VALUES (?1, ?2)", Statement::Use::kKept);
  for (int64_t i = 0; i < 3; ++i) {
    const std::string text = "row " + std::to_string(i);
    ASSERT_TRUE(insert.Bind(i).BindBorrowed(text).Run()) << insert.error();
    insert.Reset();
  }
  Statement select(db_, "SELECT a, b FROM t ORDER BY a");
  for (int64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(select.Next(), Statement::Step::kRow);
    EXPECT_EQ(select.Int(0), i);
    EXPECT_EQ(select.Text(1), "row " + std::to_string(i));
  }
  EXPECT_EQ(select.Next(), Statement::Step::kDone);
}

TEST_F(StatementTest, OptionalValuesBindNull) {
  Statement insert(db_, "INSERT INTO t (a, b) VALUES (?1, ?2)");
  ASSERT_TRUE(insert.BindOptional(std::nullopt).BindTextOrNull("").Run()) << insert.error();
  Statement count(db_, "SELECT count(*) FROM t WHERE a IS NULL AND b IS NULL");
  ASSERT_EQ(count.Next(), Statement::Step::kRow);
  EXPECT_EQ(count.Int(0), 1);
}

// One value too many is a fault of the caller: the step fails instead of
// running with what was bound.
TEST_F(StatementTest, AValueTooManyFailsTheStep) {
  Statement insert(db_, "INSERT INTO t (a) VALUES (?1)");
  insert.Bind(int64_t{1}).Bind(int64_t{2});
  EXPECT_EQ(insert.Next(), Statement::Step::kFailed);
  Statement count(db_, "SELECT count(*) FROM t");
  ASSERT_EQ(count.Next(), Statement::Step::kRow);
  EXPECT_EQ(count.Int(0), 0);
}

TEST_F(StatementTest, BadSqlIsNotOk) {
  Statement bad(db_, "SELEKT 1");
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.empty());
  EXPECT_NE(bad.error().find("syntax error"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.Next(), Statement::Step::kFailed);
}

TEST_F(StatementTest, ScriptIsTakenOneStatementAtATime) {
  std::string_view script = "INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (?1); -- done\n";
  int statements = 0;
  while (!script.empty()) {
    Statement statement(db_, script, script);
    if (statement.empty()) continue;
    ASSERT_TRUE(statement.ok()) << statement.error();
    if (statement.ParameterCount() == 1) statement.Bind(int64_t{2});
    ASSERT_EQ(statement.Next(), Statement::Step::kDone) << statement.error();
    ++statements;
  }
  EXPECT_EQ(statements, 2);
  Statement sum(db_, "SELECT sum(a) FROM t");
  ASSERT_EQ(sum.Next(), Statement::Step::kRow);
  EXPECT_EQ(sum.Int(0), 3);
}

}  // namespace
}  // namespace smdr::host
