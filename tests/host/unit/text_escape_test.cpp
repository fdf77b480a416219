/*
 * Checks how text is made printable for log lines and JSON strings, with letters kept as UTF-8 and
 * control bytes written as escapes.
 */
#include "store/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace smdr::host {
namespace {

struct TextCase {
  std::string input;
  const char* log;   // as a log line shows it
  const char* json;  // inside a JSON string
};

// E8 is a c with caron in Windows-1250 and comes out as the UTF-8 bytes C4 8D. 98 has no character
// there, so it is escaped like a control byte. Quotes and backslashes are escaped only for JSON.
TEST(TextEscape, Windows1250BecomesUtf8AndControlBytesAreEscaped) {
  const TextCase cases[] = {
      {"Primljeno je", "Primljeno je", "Primljeno je"},
      {"po\xE8" "etak \x9A \xC8", "po\xC4\x8D" "etak \xC5\xA1 \xC4\x8C", "po\xC4\x8D" "etak \xC5\xA1 \xC4\x8C"},
      {"a\x1b[2Jb", "a\\x1b[2Jb", "a\\u001b[2Jb"},
      {"line\r\nend", "line\\x0d\\x0aend", "line\\u000d\\u000aend"},
      {"del\x7f", "del\\x7f", "del\\u007f"},
      {"\x98 undefined", "\\x98 undefined", "\\u0098 undefined"},
      {"say \"hi\" \\", "say \"hi\" \\", "say \\\"hi\\\" \\\\"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\u0000x"},
  };
  for (const TextCase& c : cases) {
    std::string log;
    AppendCp1250AsUtf8(log, c.input);
    EXPECT_EQ(log, c.log) << "input " << c.input;
    std::string json;
    AppendJsonString(json, c.input);
    EXPECT_EQ(json, c.json) << "input " << c.input;
  }
}

// The input is already UTF-8 here, so C5 A1 passes unchanged instead of being converted again.
TEST(TextEscape, Utf8FromOutsideKeepsLettersAndEscapesControls) {
  std::string out;
  AppendEscapedUtf8(out, "ka\xC5\xA1" "a\x07\n");
  EXPECT_EQ(out, "ka\xC5\xA1" "a\\x07\\x0a");
}

}  // namespace
}  // namespace smdr::host
