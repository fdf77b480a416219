// Rows in PostgreSQL's COPY text format, built in one buffer: fields apart
// by tabs, rows ended by a newline, \N for NULL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace smdr::host {

// Appends `bytes` to `out` as valid UTF-8: a byte that does not start a
// well-formed sequence, and a NUL, become U+FFFD. True when nothing was
// replaced, so the text is the bytes themselves.
bool AppendValidUtf8(std::string& out, std::string_view bytes);

class CopyRows {
 public:
  // A text field; bytes that are not valid UTF-8 are replaced (see
  // AppendValidUtf8). False when something was replaced.
  bool Text(std::string_view bytes);
  void Bytes(std::string_view bytes);  // bytea
  void Integer(int64_t value);
  void Null();
  void EndRow();

  const std::string& data() const { return data_; }
  size_t rows() const { return rows_; }
  void Clear();

 private:
  void Separate();

  std::string data_;
  std::string scratch_;
  size_t rows_ = 0;
  bool rowStarted_ = false;
};

}  // namespace smdr::host
