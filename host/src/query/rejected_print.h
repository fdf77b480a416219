// The rejected lines as an aligned table, CSV with a header row, or JSON
// lines.
#pragma once

#include <memory>

#include "query/command_output.h"
#include "query/record_text.h"
#include "query/rejected_list.h"
#include "query/text_table.h"

namespace smdr::host {

class RejectedPrinter {
 public:
  RejectedPrinter(OutputFormat format, CommandOutput& output);
  bool Add(const RejectedRow& row);
  bool Finish();

 private:
  OutputFormat format_;
  CommandOutput& output_;
  std::unique_ptr<TextTable> table_;
};

}  // namespace smdr::host
