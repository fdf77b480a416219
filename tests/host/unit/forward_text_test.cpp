// The texts forwarding builds for PostgreSQL: COPY rows from bytes that may
// not be UTF-8, schema names, and connection strings that must not carry a
// password.
#include <gtest/gtest.h>

#include <string>

#include "forward/central_connection.h"
#include "forward/central_schema.h"
#include "forward/copy_text.h"

namespace smdr::host {
namespace {

TEST(ForwardText, BytesBecomeValidUtf8AndSayWhetherTheyWere) {
  // Each byte that fits no valid sequence becomes its own replacement character, EF BF BD: two for
  // the overlong pair, three for the surrogate. A zero byte is replaced too, although it is valid
  // UTF-8, because PostgreSQL text cannot hold it.
  const struct {
    std::string bytes;
    std::string text;
    bool valid;
  } cases[] = {
      {"0992052994", "0992052994", true},
      {"", "", true},
      {"\xC5\xA1\xC4\x8D", "\xC5\xA1\xC4\x8D", true},  // two letters of UTF-8
      {"\xF0\x9F\x93\x9E", "\xF0\x9F\x93\x9E", true},  // four bytes
      {"2\xFF" "1", "2\xEF\xBF\xBD" "1", false},
      {"\x9A", "\xEF\xBF\xBD", false},                  // a Windows-1250 letter
      {"\xC5", "\xEF\xBF\xBD", false},                  // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a surrogate
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b", false},
  };
  for (const auto& c : cases) {
    // The function appends, so each case needs an empty string of its own.
    std::string out;
    EXPECT_EQ(AppendValidUtf8(out, c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(out, c.text) << c.bytes;
  }
}

TEST(ForwardText, CopyRowsEscapeWhatCopyWouldMisread) {
  CopyRows rows;
  rows.Text("a\tb\\c\nd\re");
  rows.Integer(-42);
  rows.Null();
  // The length is given because the bytes start with a zero, which would otherwise end the string.
  rows.Bytes(std::string("\x00\xff\t", 3));
  rows.EndRow();
  rows.Text("");
  rows.Integer(9223372036854775807);
  rows.EndRow();
  // Null is written as \N and empty text as nothing between the separators, so the two stay apart.
  // The backslash before x is doubled because COPY removes one level of escaping before the bytes
  // are read as hex.
  EXPECT_EQ(rows.data(), "a\\tb\\\\c\\nd\\re\t-42\t\\N\t\\\\x00ff09\n\t9223372036854775807\n");
  EXPECT_EQ(rows.rows(), 2u);
  rows.Clear();
  EXPECT_EQ(rows.data(), "");
  EXPECT_EQ(rows.rows(), 0u);
}

TEST(ForwardText, SchemaNamesArePlainIdentifiers) {
  const struct {
    const char* name;
    bool plain;
  } cases[] = {
      {"smdr", true},          {"Smdr_2", true},         {"_x", true},
      {"", false},             {"2smdr", false},         {"smdr-x", false},
      {"smdr x", false},       {"sm\"dr", false},        {"pg_catalog", false},
      {"a.b", false},          {"\xC5\xA1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSchemaName(c.name), c.plain) << c.name;
  // PostgreSQL keeps 63 bytes of an identifier by default and cuts off the rest, so a longer name
  // could end up meaning another schema.
  EXPECT_TRUE(IsSchemaName(std::string(63, 'a')));
  EXPECT_FALSE(IsSchemaName(std::string(64, 'a')));
  EXPECT_EQ(QuotedName("smdr"), "\"smdr\"");
}

TEST(ForwardText, ConnectionStringsWithAPasswordAreRefused) {
  const struct {
    const char* conninfo;
    const char* refusal;  // empty: taken
  } cases[] = {
      {"host=127.0.0.1 port=5432 dbname=calls user=smdr", ""},
      {"postgresql://smdr@127.0.0.1:5432/calls", ""},
      {"postgresql:///calls?host=/run/postgresql", ""},
      {"host=db passfile=/etc/smdr/pgpass", ""},
      {"host=db password=secret", "holds a password"},
      {"postgresql://smdr:secret@db/calls", "holds a password"},
      {"postgresql://smdr@db/calls?password=secret", "holds a password"},
      {"host=db 'unterminated secret", "does not parse"},
      {"host=db nosuchkey=secret", "does not parse"},
  };
  for (const auto& c : cases) {
    const std::string refusal = CheckConninfo(c.conninfo);
    // An empty text is found in any string, so the search below would prove nothing for a string
    // that should be taken.
    if (c.refusal[0] == '\0') {
      EXPECT_EQ(refusal, "") << c.conninfo;
      continue;
    }
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.conninfo << ": " << refusal;
    // Each refused string contains the word secret, so this shows that the message, which may be
    // logged, does not repeat it, even when the string does not parse.
    EXPECT_EQ(refusal.find("secret"), std::string::npos) << refusal;
  }
}

}  // namespace
}  // namespace smdr::host
