// The pages and files the server answers with, each over the read-only
// connection and the checked parameters of its request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "query/call_filter.h"
#include "query/scope.h"
#include "query/store_reader.h"

#include "web/exchange.h"
#include "web/viewer.h"
#include "web/query_string.h"

namespace smdr::host::web {

struct PageContext {
  StoreReader& db;
  const SiteSettings& settings;
  const Viewer& viewer;
  // How many rows the page gave (calls, lines, alerts), for the access log.
  mutable std::optional<int64_t> rows = std::nullopt;
  void Shown(int64_t count) const { rows = count; }
};

Response DashboardPage(const PageContext& context, const Parameters& parameters);
Response CallsPage(const PageContext& context, const Parameters& parameters);
Response CallsCsv(const PageContext& context, const Parameters& parameters);
Response ExtensionPage(const PageContext& context, const std::string& extension, const Parameters& parameters);
Response RejectedPage(const PageContext& context, const Parameters& parameters);
Response AlertsPage(const PageContext& context, const Parameters& parameters);
Response HealthAnswer(const PageContext& context);

// Answers shared by the pages.
Response HtmlAnswer(std::string body);
// A filter's own site or department beyond the viewer's scope: 404, as if
// there were no such page. A number prefix, or the order by number, where
// the viewer's role hides digits: 400. Empty when the filter may be read.
std::optional<Response> BeyondScope(const Scope& scope, const CallFilter& filter);
Response PlainAnswer(int status, std::string text);
// The database could not be read: 503, without SQLite's words.
Response DatabaseTrouble();

// The currency of the newest tariff (of every site: when they all have the
// same), empty when none was loaded.
std::string Currency(StoreReader& db);
// Today's date, local time, or the one the settings fix.
std::string Today(const SiteSettings& settings);

}  // namespace smdr::host::web
