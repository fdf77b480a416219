// The call list as an aligned table, CSV with a header row, or JSON lines.
#pragma once

#include <memory>

#include "query/call_list.h"
#include "query/command_output.h"
#include "query/record_text.h"
#include "query/text_table.h"

namespace smdr::host {

class CallListPrinter {
 public:
  CallListPrinter(OutputFormat format, CommandOutput& output);
  // CSV and JSON lines go out call by call; the table once it is complete.
  // False once the output failed.
  bool Add(const CallListRow& row);
  bool Finish();

 private:
  OutputFormat format_;
  CommandOutput& output_;
  std::unique_ptr<TextTable> table_;
};

// "12.34 EUR", "12.34" without a currency, "-" when unrated.
std::string CostCell(std::optional<int64_t> cents, const std::string& currency);

}  // namespace smdr::host
