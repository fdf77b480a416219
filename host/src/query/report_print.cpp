/*
 * Prints the two kinds of report, calls by group and top destinations, as a table, CSV or JSON
 * lines. The table format opens with a header built from the filter and the report context; the
 * other two carry the currency in every record instead. Results of single writes are not checked,
 * because CommandOutput remembers a failure and skips later writes, so the value of its Finish()
 * answers for the whole report. Rows are printed in the order they are given.
 */
#include "query/report_print.h"

#include "query/call_list_print.h"
#include "query/money.h"
#include "query/text_table.h"

namespace smdr::host {

static std::string PeriodText(const CallFilter& filter) {
  if (filter.sinceStart.empty() && filter.untilStart.empty()) return "every call";
  // A bound left empty is open, so the text names only the one that was set.
  if (filter.untilStart.empty()) return "from " + filter.sinceStart;
  if (filter.sinceStart.empty()) return "until " + filter.untilStart;
  return filter.sinceStart + " to " + filter.untilStart;
}

static std::string Joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += ShownText(text);
  }
  return out;
}

std::string ReportHeader(const std::string& title, const CallFilter& filter, const ReportContext& context) {
  std::string out = title + "\n";
  out += "Period:  " + PeriodText(filter) + " (PBX time of the call start)\n";
  out += "Sites:   " + (context.sites.empty() ? std::string("none (no calls)") : Joined(context.sites)) + "\n";
  // Said only when unknown ids are absent too: calls priced by a tariff that is not in the store
  // are rated all the same.
  if (context.tariffs.empty() && context.unknownTariffs == 0) out += "Tariffs: none (no call here is rated)\n";
  for (size_t i = 0; i < context.tariffs.size(); ++i) {
    const TariffUse& tariff = context.tariffs[i];
    // The label stands before the first tariff only; nine spaces, its width, line up those that
    // follow.
    out += i == 0 ? "Tariffs: " : "         ";
    out += ShownText(tariff.fileName) + " (" + (tariff.site.empty() ? "" : ShownText(tariff.site) + ", ") + "loaded " +
           ShownText(tariff.loadedAt) + ", " + ShownText(tariff.currency) + ")\n";
  }
  if (context.unknownTariffs > 0) {
    // With two known tariffs and one unknown id this continues the list as "and some not in this
    // database"; with no known tariff it has to bring the label itself.
    out += context.tariffs.empty() ? "Tariffs: not" : "         and some not";
    out += " in this database (a site forwarded its calls, not yet its tariffs;\n"
           "         the currency is not known here)\n";
  }
  // Depends on the known tariffs alone, so it can appear together with the note above.
  if (context.MixedCurrencies()) out += "Warning: the costs are in several currencies; the sums mix them\n";
  return out + "\n";
}

static std::string Title(ReportGrouping grouping) {
  const std::string name = GroupingName(grouping);
  // Needs a name that starts with a lowercase ASCII letter: 'd' (100) - 'a' (97) + 'A' (65) gives
  // 'D' (68). An empty name or a capital would give a wrong character.
  return std::string(1, static_cast<char>(name[0] - 'a' + 'A')) + name.substr(1);
}

static std::optional<std::string> OptionalCurrency(const ReportContext& context) {
  const std::string currency = context.Currency();
  // Lets JSON show null for a currency that is mixed, unknown or absent, where the CSV field is
  // left empty.
  if (currency.empty()) return std::nullopt;
  return currency;
}

static std::string ReportTable(const CallReport& report, const std::string& currency) {
  const bool byExtension = report.grouping == ReportGrouping::kExtension;
  // The cells built in `add` follow these columns one for one; a column added under a condition
  // here needs its cell under the same condition there.
  std::vector<TableColumn> columns;
  if (report.perSite) columns.push_back({"Site"});
  columns.push_back({Title(report.grouping)});
  if (byExtension) columns.insert(columns.end(), {{"Name"}, {"Department"}});
  columns.insert(columns.end(), {{"Calls", true},
                                 {"Duration", true},
                                 {"Pulses", true},
                                 {"Cost", true},
                                 {"Per call", true},
                                 {"Unrated", true}});
  TextTable table(std::move(columns));
  auto add = [&](const ReportRow& row, bool total) {
    std::vector<std::string> cells;
    // "Total" goes in the first column, whichever that is: under Site when the report is per site,
    // with the next cell blank, otherwise under the grouping's own title.
    if (report.perSite) cells.push_back(total ? "Total" : ShownText(row.site));
    if (total) {
      cells.push_back(report.perSite ? "" : "Total");
    } else {
      // Extension keys are bytes from the PBX and need the Windows-1250 conversion; keys of the
      // other groupings are shown as UTF-8.
      cells.push_back(byExtension ? ShownPbx(row.key) : ShownText(row.key));
    }
    if (byExtension) {
      // Name and department describe one extension, so the totals leave them blank but still fill
      // the cells.
      cells.push_back(total ? "" : ShownText(row.name));
      cells.push_back(total ? "" : ShownText(row.department));
    }
    // May be absent, and is then shown as "-", so that it does not read as an average of zero.
    const std::optional<int64_t> average = AverageCostCents(row);
    cells.insert(cells.end(), {std::to_string(row.calls), DurationText(row.durationSeconds),
                               std::to_string(row.pulses), CostCell(row.costCents, currency),
                               average ? CostCell(average, currency) : "-", std::to_string(row.unratedCalls)});
    table.AddRow(std::move(cells));
  };
  for (const ReportRow& row : report.rows) add(row, false);
  // The rule sets the totals apart from the rows above, and is drawn even when there are none.
  table.AddRule();
  add(report.totals, true);
  return table.Render();
}

bool PrintCallReport(const CallReport& report, const ReportContext& context, const CallFilter& filter,
                     OutputFormat format, CommandOutput& output) {
  const bool byExtension = report.grouping == ReportGrouping::kExtension;
  const char* key = GroupingName(report.grouping);
  const std::string currency = context.Currency();
  switch (format) {
    case OutputFormat::kTable:
      output.Write(ReportHeader("Calls by " + std::string(key), filter, context));
      output.Write(ReportTable(report, currency));
      break;
    case OutputFormat::kCsv: {
      // The optional columns come and go with the same two flags as the fields in `line`. Per site
      // and by extension there are 4 leading columns and 7 figures, 11 in all, and the totals line
      // has 11 as well.
      output.Write(std::string(report.perSite ? "site," : "") + key + (byExtension ? ",name,department" : "") +
                   ",calls,duration_s,pulses,cost,average_cost,unrated,currency\r\n");
      // The totals row comes last, with "(total)" in its first column.
      auto line = [&](const ReportRow& row, bool total) {
        CsvRecord record;
        if (report.perSite) {
          if (total) {
            // The empty second field stands in for the key; without it every figure of the totals
            // would move one column to the left.
            record.Plain("(total)").Plain("");
          } else {
            record.Text(row.site).Pbx(row.key);
          }
        } else if (total) {
          record.Plain("(total)");
        } else if (byExtension) {
          record.Pbx(row.key);
        } else {
          record.Text(row.key);
        }
        if (byExtension) record.Text(row.name).Text(row.department);
        const std::optional<int64_t> average = AverageCostCents(row);
        // Amounts go through Plain() because Text() would put an apostrophe before a negative one
        // such as -1.20. They carry no currency, which has its own column.
        record.Number(row.calls).Number(row.durationSeconds).Number(row.pulses).Plain(FormatCents(row.costCents));
        // A missing average is an empty field, not 0.00.
        record.Plain(average ? FormatCents(*average) : "").Number(row.unratedCalls).Text(currency);
        output.Write(record.Line());
      };
      for (const ReportRow& row : report.rows) line(row, false);
      line(report.totals, true);
      break;
    }
    case OutputFormat::kJsonLines: {
      // The totals object comes last, with "total": true and no key.
      auto line = [&](const ReportRow& row, bool total) {
        JsonRecord record;
        // In every object, so a reader can tell the totals from a row without relying on position.
        record.Bool("total", total);
        if (!total && report.perSite) record.Text("site", std::string_view(row.site));
        // The grouping's name serves as the member name, as it does for the CSV column. Only the
        // way the key is encoded differs between this line and the next.
        if (!total && byExtension) record.Pbx(key, row.key);
        if (!total && !byExtension) record.Text(key, std::string_view(row.key));
        if (byExtension && !total) record.Text("name", std::string_view(row.name)).Text("department", std::string_view(row.department));
        record.Number("calls", row.calls).Number("duration_s", row.durationSeconds).Number("pulses", row.pulses);
        // Whole cents as integers, unlike the decimal text in the CSV; an average that cannot be
        // given is null.
        record.Number("cost_cents", row.costCents).OptionalNumber("average_cost_cents", AverageCostCents(row));
        record.Number("unrated", row.unratedCalls).OptionalText("currency", OptionalCurrency(context));
        output.Write(record.Line());
      };
      for (const ReportRow& row : report.rows) line(row, false);
      line(report.totals, true);
      break;
    }
  }
  return output.Finish();
}

static const char* DestinationTitle(DestinationOrder order) {
  switch (order) {
    case DestinationOrder::kCount: return "Most dialled numbers";
    case DestinationOrder::kCost: return "Most expensive numbers";
    case DestinationOrder::kDuration: return "Numbers called the longest";
  }
  // Reached only by a value outside the enumeration; the heading then falls back to that of
  // kCount.
  return "Most dialled numbers";
}

bool PrintTopDestinations(const std::vector<DestinationRow>& rows, DestinationOrder order,
                          const ReportContext& context, const CallFilter& filter, OutputFormat format,
                          CommandOutput& output) {
  const std::string currency = context.Currency();
  switch (format) {
    case OutputFormat::kTable: {
      // `order` picks the heading and nothing else: the rows must already be sorted that way by
      // the caller.
      output.Write(ReportHeader(DestinationTitle(order), filter, context));
      TextTable table({{"Number"}, {"Destination"}, {"Calls", true}, {"Duration", true}, {"Cost", true},
                       {"Unrated", true}});
      for (const DestinationRow& row : rows) {
        // The dialled number is PBX text and is converted from Windows-1250, while the destination
        // is treated as UTF-8. No totals row follows in any format.
        table.AddRow({ShownPbx(row.dialedNumber), ShownText(row.destination), std::to_string(row.calls),
                      DurationText(row.durationSeconds), CostCell(row.costCents, currency),
                      std::to_string(row.unratedCalls)});
      }
      output.Write(table.Render());
      break;
    }
    case OutputFormat::kCsv:
      output.Write("dialed_number,destination,calls,duration_s,cost,unrated,currency\r\n");
      for (const DestinationRow& row : rows) {
        CsvRecord record;
        record.Pbx(row.dialedNumber).Text(row.destination).Number(row.calls).Number(row.durationSeconds);
        // The currency is that of the whole report, so it repeats on each line and is empty on all
        // of them when no single one applies.
        record.Plain(FormatCents(row.costCents)).Number(row.unratedCalls).Text(currency);
        output.Write(record.Line());
      }
      break;
    case OutputFormat::kJsonLines:
      // With no rows nothing is printed here, whereas the CSV still has its header line.
      for (const DestinationRow& row : rows) {
        JsonRecord record;
        record.Pbx("dialed_number", row.dialedNumber).Text("destination", row.destination);
        record.Number("calls", row.calls).Number("duration_s", row.durationSeconds);
        record.Number("cost_cents", row.costCents).Number("unrated", row.unratedCalls);
        record.OptionalText("currency", OptionalCurrency(context));
        output.Write(record.Line());
      }
      break;
  }
  return output.Finish();
}

}  // namespace smdr::host
