/*
 * Writes a call as sixteen fields in the order of the header line, which goes out once before the
 * first call; a column added to one has to be added to the other at the same place.
 */
#include "query/call_csv.h"

#include "query/money.h"
#include "query/record_text.h"

namespace smdr::host {

const char kCallCsvHeader[] =
    "site,call_start,duration_s,extension,name,department,dialed_number,destination,class,cost,currency,"
    "direction,trunk,caller_number,account_code,pbx_cost\r\n";

std::string CallCsvLine(const CallListRow& row) {
  CsvRecord record;
  record.Text(row.site).Plain(row.callStart).Number(row.durationSeconds).Pbx(row.extension);
  record.Text(row.name.value_or("")).Text(row.department.value_or("")).Pbx(row.dialedNumber);
  record.Text(row.destination.value_or("")).Text(row.callClass.value_or(""));
  // No cost gives an empty field, not a zero amount.
  record.Plain(row.costCents ? FormatCents(*row.costCents) : "").Text(row.currency.value_or(""));
  record.Plain(row.direction).Pbx(row.trunk.value_or("")).Pbx(row.callerNumber.value_or(""));
  record.Pbx(row.accountCode.value_or("")).Plain(row.pbxCostCents ? FormatCents(*row.pbxCostCents) : "");
  return record.Line();
}

}  // namespace smdr::host
