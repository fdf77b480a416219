/*
 * Holds what several pages need: building HTML and plain text answers, refusing filters that a
 * viewer's scope does not cover, and finding the currency and the current date. The refusals and
 * the database message go through PlainAnswer, which adds the closing line break itself.
 */
#include "web/pages.h"

#include <ctime>

#include "query/sql_dialect.h"

namespace smdr::host::web {

Response HtmlAnswer(std::string body) {
  Response response;
  response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  response.body = std::move(body);
  return response;
}

Response PlainAnswer(int status, std::string text) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  response.body += '\n';
  return response;
}

// An empty result means the filter may be used. A number prefix is refused under masking because
// trying prefixes and watching which calls match would reveal the hidden digits.
std::optional<Response> BeyondScope(const Scope& scope, const CallFilter& filter) {
  if (!filter.site.empty() && !scope.AllowsSite(filter.site)) return PlainAnswer(404, "no such site");
  if (!filter.department.empty() && !scope.AllowsDepartment(filter.department)) {
    return PlainAnswer(404, "no such department");
  }
  if (!filter.numberPrefix.empty() && scope.maskDigits > 0) {
    return PlainAnswer(400, "number_prefix is not for a role that sees numbers with digits hidden");
  }
  return std::nullopt;
}

Response DatabaseTrouble() { return PlainAnswer(503, "the database cannot be read just now; try again"); }

std::string Currency(StoreReader& db) {
  const std::string tariffs = db.Table("tariffs");
  // In PostgreSQL the newest tariff is sought per store and site, so several rows may come back;
  // MIN and MAX agree only if they share one currency. EUR beside CZK gives "".
  const std::string sameSite =
      db.engine() == Engine::kPostgres ? " WHERE n.store_id = t.store_id AND n.site = t.site" : "";
  ReadQuery newest(db, "SELECT MIN(t.currency), MAX(t.currency) FROM " + tariffs + " t WHERE t.id = (SELECT MAX(n.id)"
                           " FROM " + tariffs + " n" + sameSite + ")");
  if (!newest.Next() || newest.View(0) != newest.View(1)) return "";
  return newest.Text(0);
}

std::string Today(const SiteSettings& settings) {
  // A date in the settings takes the place of the clock.
  if (!settings.today.empty()) return settings.today;
  const time_t now = time(nullptr);
  struct tm local = {};
  localtime_r(&now, &local);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

}  // namespace smdr::host::web
