// Comma-separated records (RFC 4180 quoting; CRLF or LF line ends; a UTF-8
// byte order mark tolerated), read one record at a time so that a file's
// faults are met in file order. Lines and columns count from 1; a column
// counts characters of UTF-8, not bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace smdr::host::accounting {

struct CsvField {
  std::string text;  // without its quotes, "" as one quote
  int line = 0;
  int column = 0;
};

struct CsvRecord {
  std::vector<CsvField> fields;
  int line = 0;
  // Just past the last field: where a missing field would have started.
  int endLine = 0;
  int endColumn = 0;
};

struct TextPosition {
  int line = 0;
  int column = 0;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next record, skipping empty lines. False at the end of the text and
  // on a fault; fault() then says which (nullptr at the end).
  bool Next(CsvRecord& record);
  const char* fault() const { return fault_; }
  TextPosition faultAt() const { return faultAt_; }
  // Where the next record would start: the end of the text once Next is false.
  TextPosition position() const { return {line_, column_}; }

 private:
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek(std::size_t ahead = 0) const { return text_[at_ + ahead]; }
  void Advance();
  bool Fail(const char* fault, int line, int column);
  bool ReadField(CsvField& field);

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
  int column_ = 1;
  const char* fault_ = nullptr;
  TextPosition faultAt_;
};

// Why a name read from a file cannot be stored as it is: not UTF-8, or a
// control character in it. nullptr when it can.
const char* NameTextFault(std::string_view text);

// The whole file; false with errno set when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);

// "FILE:LINE:COLUMN: what".
std::string FaultText(std::string_view fileName, TextPosition at, std::string_view what);

}  // namespace smdr::host::accounting
