/*
 * Collects rows of cells and lays them out once all are known, since a column's width depends on
 * its widest cell. An empty row in the list stands for a rule.
 */
#include "query/text_table.h"

#include <algorithm>

namespace smdr::host {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" is one
// column.
static size_t Width(const std::string& text) {
  size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// Missing cells become empty and extra ones are dropped. Render relies on this, as it indexes
// widths and columns by cell position.
void TextTable::AddRow(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::AddRule() { rows_.emplace_back(); }

std::string TextTable::Render() const {
  std::vector<size_t> widths;
  for (const TableColumn& column : columns_) widths.push_back(Width(column.title));
  for (const auto& row : rows_) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t i = 0; i < cells.size(); ++i) {
      // Cannot go below zero: the widths were taken as the maximum over the titles and these same
      // cells.
      const std::string pad(widths[i] - Width(cells[i]), ' ');
      text += columns_[i].rightAligned ? pad + cells[i] : cells[i] + pad;
      if (i + 1 < cells.size()) text += "  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  };
  auto rule = [&] {
    std::string text;
    for (size_t i = 0; i < widths.size(); ++i) text += std::string(widths[i], '-') + (i + 1 < widths.size() ? "  " : "");
    out += text + "\n";
  };
  std::vector<std::string> titles;
  for (const TableColumn& column : columns_) titles.push_back(column.title);
  line(titles);
  rule();
  for (const auto& row : rows_) {
    if (row.empty()) {
      rule();
      continue;
    }
    line(row);
  }
  return out;
}

}  // namespace smdr::host
