/*
 * Prints calls in one of three formats behind the same calls: construct, Add() per call, then
 * Finish() once. CSV and JSON lines are written as each call arrives, so they hold nothing back. A
 * table is collected in memory and rendered in Finish(), without which it never appears. The
 * printer keeps a reference to the output, which therefore has to outlive it.
 */
#include "query/call_list_print.h"

#include "query/call_csv.h"
#include "query/money.h"

namespace smdr::host {

// The dash stands for no cost at all; a cost of 0 is still formatted as an amount.
std::string CostCell(std::optional<int64_t> cents, const std::string& currency) {
  if (!cents) return "-";
  const std::string amount = FormatCents(*cents);
  return currency.empty() ? amount : amount + " " + ShownText(currency);
}

CallListPrinter::CallListPrinter(OutputFormat format, CommandOutput& output) : format_(format), output_(output) {
  switch (format_) {
    case OutputFormat::kTable:
      // Add() fills its cells in this order, so a column added here needs its cell at the same
      // place there.
      table_ = std::make_unique<TextTable>(std::vector<TableColumn>{{"Site"},
                                                                    {"Start"},
                                                                    {"Duration", true},
                                                                    {"Extension"},
                                                                    {"Name"},
                                                                    {"Department"},
                                                                    {"Number"},
                                                                    {"Destination"},
                                                                    {"Class"},
                                                                    {"Cost", true},
                                                                    {"Direction"}});
      return;
    case OutputFormat::kCsv:
      // Written before any call, so that a list without calls still has its header.
      output_.Write(kCallCsvHeader);
      return;
    case OutputFormat::kJsonLines: return;
  }
}

bool CallListPrinter::Add(const CallListRow& row) {
  switch (format_) {
    case OutputFormat::kTable:
      table_->AddRow({ShownText(row.site), row.callStart, DurationText(row.durationSeconds), ShownPbx(row.extension),
                      ShownText(row.name.value_or("")), ShownText(row.department.value_or("")),
                      ShownPbx(row.dialedNumber), ShownText(row.destination.value_or("")),
                      ShownText(row.callClass.value_or("")), CostCell(row.costCents, row.currency.value_or("")),
                      ShownText(row.direction)});
      // Nothing has been written yet, so a failed output can show only in Finish().
      return true;
    case OutputFormat::kCsv: return output_.Write(CallCsvLine(row));
    case OutputFormat::kJsonLines: {
      JsonRecord record;
      record.Number("id", row.id).Text("site", row.site).Text("call_start", row.callStart);
      record.Number("duration_s", row.durationSeconds).Pbx("extension", row.extension);
      record.OptionalText("name", row.name).OptionalText("department", row.department).Pbx("dialed_number", row.dialedNumber);
      record.OptionalText("destination", row.destination).OptionalText("class", row.callClass);
      record.OptionalNumber("cost_cents", row.costCents).OptionalText("currency", row.currency);
      record.Text("direction", row.direction);
      // The members refer to the row's own fields, which outlive this array, so no bytes are
      // copied.
      const struct {
        const char* key;
        const std::optional<std::string>& bytes;
      } fields[] = {{"trunk", row.trunk}, {"caller_number", row.callerNumber}, {"account_code", row.accountCode}};
      for (const auto& [key, bytes] : fields) {
        // Pbx() is given a string that exists; a field the call lacks goes through OptionalText()
        // under the same key.
        if (bytes) {
          record.Pbx(key, *bytes);
        } else {
          record.OptionalText(key, std::nullopt);
        }
      }
      record.OptionalNumber("pbx_cost_cents", row.pbxCostCents);
      return output_.Write(record.Line());
    }
  }
  return false;
}

bool CallListPrinter::Finish() {
  // Set for the table format alone.
  if (table_) output_.Write(table_->Render());
  return output_.Finish();
}

}  // namespace smdr::host
