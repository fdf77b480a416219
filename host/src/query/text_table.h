// An aligned plain-text table: a header, rows, rules, columns padded to
// their widest cell (one column per code point), numbers right-aligned.
#pragma once

#include <string>
#include <vector>

namespace smdr::host {

struct TableColumn {
  std::string title;
  bool rightAligned = false;
};

class TextTable {
 public:
  explicit TextTable(std::vector<TableColumn> columns) : columns_(std::move(columns)) {}
  // Cells must already be safe to show (control bytes escaped, UTF-8).
  void AddRow(std::vector<std::string> cells);
  void AddRule();
  // The header, a rule, then the rows, each line ending in "\n".
  std::string Render() const;

 private:
  std::vector<TableColumn> columns_;
  std::vector<std::vector<std::string>> rows_;  // empty: a rule
};

}  // namespace smdr::host
