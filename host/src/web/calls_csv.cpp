// `/calls.csv`: every call under the filter, oldest first, for a
// spreadsheet. Written in batches by keyset, so that a long file never sits
// in memory whole.
#include "web/pages.h"

#include <memory>

#include "query/money.h"
#include "store/text_writers.h"
#include "text_escape.h"
#include "web/call_listing.h"
#include "query/call_filter.h"
#include "web/page_parameters.h"

namespace smdr::host::web {

static constexpr int kBatchRows = 2000;

// A spreadsheet takes a field starting with = + - @ as a formula; a leading
// apostrophe keeps it text.
static void AppendSheetField(std::string& out, const std::string& text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos) {
    AppendCsvField(out, "'" + text);
    return;
  }
  AppendCsvField(out, text);
}

static void AppendPbxField(std::string& out, std::string_view bytes) {
  std::string utf8;
  AppendCp1250AsUtf8(utf8, bytes);
  AppendSheetField(out, utf8);
}

Response CallsCsv(const PageContext& context, const Parameters& parameters) {
  std::string error;
  CallFilter filter;
  if (!CheckNames(parameters, {SMDR_WEB_FILTER_NAMES}, error) || !ReadCallFilter(parameters, filter, error)) {
    return PlainAnswer(400, error);
  }
  struct State {
    FilterSql where;
    Listing listing;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  state->where = WhereClause(filter, context.db.engine());
  state->listing.descending = false;
  state->listing.limit = kBatchRows;

  Response response;
  response.headers.emplace_back("Content-Type", "text/csv; charset=utf-8");
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"calls.csv\"");
  response.body = "id,start,duration_s,extension,name,department,dialed_number,class,destination,cost,site\n";
  StoreReader* db = &context.db;
  response.more = [db, state](std::string& out) {
    if (state->done) return false;
    CallPage page;
    std::string failure;
    if (!FetchCallPage(*db, state->where, state->listing, page, failure)) {
      out += "# the database could not be read; this file is incomplete\n";
      state->done = true;
      return false;
    }
    for (const CallView& call : page.calls) {
      out += std::to_string(call.id);
      out += ',';
      AppendCsvField(out, call.start);
      out += ',';
      out += std::to_string(call.duration);
      out += ',';
      AppendPbxField(out, call.extension);
      out += ',';
      AppendSheetField(out, call.name);
      out += ',';
      AppendSheetField(out, call.department);
      out += ',';
      AppendPbxField(out, call.number);
      out += ',';
      AppendSheetField(out, call.callClass);
      out += ',';
      AppendSheetField(out, call.destination);
      out += ',';
      if (call.costCents) out += FormatCents(*call.costCents);
      out += ',';
      AppendSheetField(out, call.site);
      out += '\n';
    }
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
