// The calls as CSV or JSON lines, to a file or standard output ("-").
#pragma once

#include <cstdio>
#include <string>

#include "store/call_row.h"

namespace smdr::host {

enum class TextFormat { kCsv, kJsonLines };

class TextCallWriter final : public CallSink {
 public:
  // `live`: every call is flushed before Write returns.
  TextCallWriter(std::string path, TextFormat format, bool live)
      : path_(std::move(path)), format_(format), live_(live) {}
  ~TextCallWriter() override;
  bool Open();
  bool Write(const CallRow& row) override;
  bool Commit() override;
  uint64_t Committed() const override { return committed_; }
  const std::string_view Describe() const override { return path_; }
  const std::string& error() const override { return error_; }
  bool ClosedByReader() const override { return closedByReader_; }

 private:
  bool Fail();

  std::string path_;
  TextFormat format_;
  bool live_;
  FILE* file_ = nullptr;
  std::string line_;
  uint64_t written_ = 0;
  uint64_t committed_ = 0;
  std::string error_;
  bool closedByReader_ = false;
};

// The CSV header line and one quoted field, shared with the report.
const char* CsvHeader();
void AppendCsvField(std::string& out, std::string_view field);

}  // namespace smdr::host
