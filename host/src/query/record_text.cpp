/*
 * Turns stored values into output cells and joins them into records. ShownPbx() and ShownText()
 * convert to UTF-8 for terminal and CSV cells, while JsonRecord hands the bytes as they are to the
 * JSON writers. Both record classes append to line_ in the order of the calls, and Line() returns
 * a copy with the ending added, so the record itself stays open.
 */
#include "query/record_text.h"

#include <cstdio>

#include "store/text_writers.h"
#include "store/text_escape.h"

namespace smdr::host {

std::string ShownPbx(std::string_view bytes) {
  std::string out;
  AppendCp1250AsUtf8(out, bytes);
  return out;
}

std::string ShownText(std::string_view text) {
  std::string out;
  AppendCheckedUtf8(out, text);
  return out;
}

std::string DurationText(int64_t seconds) {
  char text[32];
  // 3725 seconds give 1:02:05. Minutes are taken modulo 60 but hours are not, so 360000 gives
  // 100:00:00.
  snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
           static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

void CsvRecord::Separate() {
  if (!first_) line_ += ',';
  first_ = false;
}

static void AppendSheetText(std::string& out, const std::string& text) {
  // "+420" becomes "'+420". The test is made after the conversion to UTF-8, on the text a
  // spreadsheet will read.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    AppendCsvField(out, "'" + text);
    return;
  }
  AppendCsvField(out, text);
}

CsvRecord& CsvRecord::Pbx(std::string_view bytes) {
  Separate();
  AppendSheetText(line_, ShownPbx(bytes));
  return *this;
}

CsvRecord& CsvRecord::Text(std::string_view text) {
  Separate();
  AppendSheetText(line_, ShownText(text));
  return *this;
}

CsvRecord& CsvRecord::Number(int64_t value) {
  Separate();
  // Bypasses the apostrophe rule, so a negative value keeps its minus and stays a number.
  line_ += std::to_string(value);
  return *this;
}

CsvRecord& CsvRecord::Plain(std::string_view text) {
  Separate();
  AppendCsvField(line_, text);
  return *this;
}

void JsonRecord::Key(const char* key) {
  // line_ starts as "{", so a length above 1 means a member is already there. The key is written
  // unescaped and must need no escaping.
  if (line_.size() > 1) line_ += ',';
  line_ += '"';
  line_ += key;
  line_ += "\":";
}

JsonRecord& JsonRecord::Pbx(const char* key, std::string_view bytes) {
  Key(key);
  line_ += '"';
  AppendJsonString(line_, bytes);
  line_ += '"';
  return *this;
}

JsonRecord& JsonRecord::Text(const char* key, std::string_view text) {
  Key(key);
  line_ += '"';
  AppendJsonUtf8String(line_, text);
  line_ += '"';
  return *this;
}

JsonRecord& JsonRecord::OptionalText(const char* key, const std::optional<std::string>& text) {
  if (text) return Text(key, std::string_view(*text));
  Key(key);
  line_ += "null";
  return *this;
}

JsonRecord& JsonRecord::Number(const char* key, int64_t value) {
  Key(key);
  line_ += std::to_string(value);
  return *this;
}

JsonRecord& JsonRecord::OptionalNumber(const char* key, std::optional<int64_t> value) {
  if (value) return Number(key, *value);
  Key(key);
  line_ += "null";
  return *this;
}

JsonRecord& JsonRecord::Bool(const char* key, bool value) {
  Key(key);
  line_ += value ? "true" : "false";
  return *this;
}

}  // namespace smdr::host
