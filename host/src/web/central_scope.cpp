/*
 * Works out from a request's path and query which calls and rejected lines have to be at hand to
 * answer it. Each path starts from a scope and widens or bounds it with dates the page's own
 * parameter readers have parsed, so both understand a query alike. Paths not named here get
 * nothing.
 */
#include "web/central_scope.h"

#include "web/dashboard_period.h"
#include "web/page_parameters.h"
#include "web/pages.h"
#include "web/query_string.h"

namespace smdr::host::web {

static SnapshotScope Nothing() {
  SnapshotScope scope;
  scope.calls = false;
  scope.rejected = false;
  return scope;
}

SnapshotScope ScopeOfRequest(const Request& request, const SiteSettings& settings) {
  const std::string& path = request.path;
  // Answered before the query is parsed, so no parameter can change it.
  if (path == "/healthz") {
    SnapshotScope scope = Nothing();
    scope.calls = true;
    scope.latestCallOnly = true;
    return scope;
  }
  Parameters parameters;
  std::string error;
  if (!ParseQuery(request.query, parameters, error)) return Nothing();
  if (path == "/") {
    DashboardPeriod period;
    if (!ReadDashboardPeriod(parameters, Today(settings), period, error)) return Nothing();
    SnapshotScope scope;
    // Calls are bounded by times with a space, rejected lines by UTC times with T and Z; both
    // bounds take in whole days.
    scope.sinceStart = period.from + " 00:00:00";
    scope.untilStart = period.to + " 23:59:59";
    scope.sinceReceived = period.from + "T00:00:00Z";
    scope.untilReceived = period.to + "T23:59:59Z";
    return scope;
  }
  if (path == "/rejected") {
    SnapshotScope scope = Nothing();
    std::string since, until;
    if (!ReadDate(parameters, "since", since, error) || !ReadDate(parameters, "until", until, error)) return scope;
    scope.rejected = true;
    if (!since.empty()) scope.sinceReceived = since + "T00:00:00Z";
    if (!until.empty()) scope.untilReceived = until + "T23:59:59Z";
    return scope;
  }
  if (path == "/calls" || path == "/calls.csv" || path.starts_with("/extensions/")) {
    CallFilter filter;
    if (!ReadCallFilter(parameters, filter, error)) return Nothing();
    SnapshotScope scope = Nothing();
    // Only site and period narrow the copy; other filters, and the extension in the path, don't.
    scope.calls = true;
    scope.site = filter.site;
    scope.sinceStart = filter.sinceStart;
    scope.untilStart = filter.untilStart;
    return scope;
  }
  return Nothing();
}

}  // namespace smdr::host::web
