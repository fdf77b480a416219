// `/calls.csv`: every call under the filter, oldest first, for a
// spreadsheet: the very file `smdr-host calls --csv` writes for the same
// filter. Written in batches by keyset, so that a long file never sits in
// memory whole.
#include "web/pages.h"

#include <memory>

#include "query/call_csv.h"
#include "query/call_filter.h"
#include "query/call_totals.h"
#include "web/call_listing.h"
#include "web/page_parameters.h"

namespace smdr::host::web {

// The rows held in memory at once: 4,500 calls leave in batches of 2,000, 2,000 and 500.
static constexpr int kBatchRows = 2000;

// The cursor is left behind, since it serves only to fetch the next batch. A field added to both
// structs must be copied here, or it stays at its default in the file.
static CallListRow RowOf(const CallView& call) {
  CallListRow row;
  row.id = call.id;
  row.site = call.site;
  row.callStart = call.start;
  row.durationSeconds = call.duration;
  row.extension = call.extension;
  row.name = call.name;
  row.department = call.department;
  row.dialedNumber = call.number;
  row.destination = call.destination;
  row.callClass = call.callClass;
  row.costCents = call.costCents;
  row.currency = call.currency;
  row.direction = call.direction;
  row.trunk = call.trunk;
  row.callerNumber = call.callerNumber;
  row.accountCode = call.accountCode;
  row.pbxCostCents = call.pbxCostCents;
  return row;
}

Response CallsCsv(const PageContext& context, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  if (!CheckNames(parameters, {SMDR_WEB_FILTER_NAMES}, error) || !ReadCallFilter(parameters, filter, error)) {
    return PlainAnswer(400, error);
  }
  filter.scope = context.viewer.scope;
  if (std::optional<Response> refused = BeyondScope(filter.scope, filter)) return *refused;
  // The access log counts the file's rows: every call of the filter.
  if (context.viewer.signedIn()) {
    // Counted before the response is built, while a failed read can still be answered as an error.
    CallTotals totals;
    if (!LoadCallTotals(context.db, filter, totals, error)) return DatabaseTrouble();
    context.Shown(totals.calls);
  }
  // What one call of `more` leaves for the next: the filter, the place reached and whether the
  // file has ended.
  struct State {
    FilterSql where;
    Listing listing;
    bool done = false;
  };
  // Shared because the callback runs after this function has returned, and copies of it must go on
  // from the same place.
  auto state = std::make_shared<State>();
  state->where = WhereClause(filter, context.db.engine());
  state->listing.descending = false;
  state->listing.limit = kBatchRows;

  Response response;
  response.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"calls.csv\"");
  response.body = kCallCsvHeader;
  // Only the pointer is captured, so the store must outlive the response.
  StoreReader* db = &context.db;
  response.more = [db, state](std::string& out) {
    if (state->done) return false;
    CallPage page;
    std::string failure;
    if (!FetchCallPage(*db, state->where, state->listing, page, failure)) {
      // The header is already part of the response, so a failure here can't become an error
      // status; a last line in the file tells of it instead.
      out += "# the database could not be read; this file is incomplete\r\n";
      state->done = true;
      return false;
    }
    for (const CallView& call : page.calls) out += CallCsvLine(RowOf(call));
    // The last batch has been added to `out` by now, so false means no further call, not that
    // nothing was written.
    if (!page.hasNext) {
      state->done = true;
      return false;
    }
    state->listing.after = page.calls.back().cursor;
    return true;
  };
  return response;
}

}  // namespace smdr::host::web
