/*
 * Prints rejected lines one by one in the chosen format. The constructor writes the CSV header or
 * prepares the table, Add() takes a row, and Finish() must be called at the end: until then a
 * table exists only in memory, while CSV and JSON lines go out as they are added.
 */
#include "query/rejected_print.h"

namespace smdr::host {

RejectedPrinter::RejectedPrinter(OutputFormat format, CommandOutput& output) : format_(format), output_(output) {
  switch (format_) {
    case OutputFormat::kTable:
      table_ = std::make_unique<TextTable>(std::vector<TableColumn>{
          {"Received (UTC)"}, {"Site"}, {"Source"}, {"Reason"}, {"Line"}, {"Log"}});
      return;
    case OutputFormat::kCsv: output_.Write("received_at,site,source,reason,line,log_text\r\n"); return;
    case OutputFormat::kJsonLines: return;
  }
}

bool RejectedPrinter::Add(const RejectedRow& row) {
  switch (format_) {
    case OutputFormat::kTable:
      table_->AddRow({ShownText(row.receivedAt), ShownText(row.site), ShownText(row.source), ShownText(row.reason),
                      ShownPbx(row.line), ShownText(row.logText)});
      // Nothing is written yet, so nothing can have failed; with the other formats a false tells
      // the caller that reading on is pointless.
      return true;
    case OutputFormat::kCsv: {
      CsvRecord record;
      record.Text(row.receivedAt).Text(row.site).Text(row.source).Text(row.reason).Pbx(row.line);
      record.Text(row.logText);
      return output_.Write(record.Line());
    }
    case OutputFormat::kJsonLines: {
      JsonRecord record;
      record.Number("id", row.id).Text("received_at", row.receivedAt).Text("site", row.site);
      record.Text("source", row.source).Text("reason", row.reason).Pbx("line", row.line);
      record.Text("log_text", row.logText);
      return output_.Write(record.Line());
    }
  }
  return false;
}

bool RejectedPrinter::Finish() {
  // table_ is set for the table format only. A failed write needs no check here, since output_
  // remembers it and its Finish() returns false.
  if (table_) output_.Write(table_->Render());
  return output_.Finish();
}

}  // namespace smdr::host
