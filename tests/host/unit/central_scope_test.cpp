// Which central rows a page of `serve --pg` copies: its own period and site,
// and nothing for a request the page refuses.
#include "web/central_scope.h"

#include <gtest/gtest.h>

namespace smdr::host::web {
namespace {

// One request and the scope expected from it. The calls and rejected flags say which rows are
// copied. The start bounds are written as "2024-05-01 00:00:00" and the received bounds as
// "2024-05-01T00:00:00Z", so the same day needs both spellings. An empty string means that the
// scope sets no bound or no site.
struct ScopeCase {
  const char* path;
  const char* query;
  bool calls;
  bool rejected;
  const char* site;
  const char* sinceStart;
  const char* untilStart;
  const char* sinceReceived;
  const char* untilReceived;
};

// The bare "/" row expects the whole month of the set day, up to 31 May although today is the
// 17th. A page that reads only calls leaves the received bounds empty, and /rejected leaves the
// start bounds empty.
TEST(CentralScope, EachPageCopiesItsOwnPeriod) {
  const ScopeCase cases[] = {
      {"/", "", true, true, "", "2024-05-01 00:00:00", "2024-05-31 23:59:59", "2024-05-01T00:00:00Z",
       "2024-05-31T23:59:59Z"},
      {"/", "period=today", true, true, "", "2024-05-17 00:00:00", "2024-05-17 23:59:59", "2024-05-17T00:00:00Z",
       "2024-05-17T23:59:59Z"},
      {"/", "from=2023-01-01&to=2023-02-01", true, true, "", "2023-01-01 00:00:00", "2023-02-01 23:59:59",
       "2023-01-01T00:00:00Z", "2023-02-01T23:59:59Z"},
      {"/calls", "", true, false, "", "", "", "", ""},
      {"/calls", "since=2024-01-02&until=2024-01-03%2010:00&site=beta", true, false, "beta", "2024-01-02 00:00:00",
       "2024-01-03 10:00:59", "", ""},  // until a minute: to its end
      {"/calls.csv", "site=alpha&class=mobile", true, false, "alpha", "", "", "", ""},
      {"/extensions/201", "since=2024-02-01", true, false, "", "2024-02-01 00:00:00", "", "", ""},
      {"/rejected", "since=2024-02-01&until=2024-02-02", false, true, "", "", "", "2024-02-01T00:00:00Z",
       "2024-02-02T23:59:59Z"},
      // Refused by the page: nothing is copied, the page answers 400.
      {"/", "period=someday", false, false, "", "", "", "", ""},
      {"/calls", "since=2024-02-30", false, false, "", "", "", "", ""},
      {"/calls", "since=2024-02-03&until=2024-02-01", false, false, "", "", "", "", ""},
      {"/rejected", "until=yesterday", false, false, "", "", "", "", ""},
      {"/calls", "a=%zz", false, false, "", "", "", "", ""},
      {"/style.css", "", false, false, "", "", "", "", ""},
      {"/no/such/page", "", false, false, "", "", "", "", ""},
  };
  // The day comes from the settings and not from the clock, so "today" is 2024-05-17 on whatever
  // day the test runs.
  SiteSettings settings;
  settings.today = "2024-05-17";
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    const SnapshotScope scope = ScopeOfRequest(Request{"GET", c.path, c.query, {}}, settings);
    EXPECT_EQ(scope.calls, c.calls);
    EXPECT_EQ(scope.rejected, c.rejected);
    // No row of the table may ask for the latest call alone; that would leave a page with one row
    // of its period.
    EXPECT_FALSE(scope.latestCallOnly);
    EXPECT_EQ(scope.site, c.site);
    EXPECT_EQ(scope.sinceStart, c.sinceStart);
    EXPECT_EQ(scope.untilStart, c.untilStart);
    EXPECT_EQ(scope.sinceReceived, c.sinceReceived);
    EXPECT_EQ(scope.untilReceived, c.untilReceived);
  }
}

// /healthz needs no period and no settings: default settings are enough, and the scope asks for
// calls with latestCallOnly set and leaves the rejected rows out.
TEST(CentralScope, TheHealthCheckCopiesOnlyTheLastCall) {
  const SnapshotScope scope = ScopeOfRequest(Request{"GET", "/healthz", "", {}}, SiteSettings{});
  EXPECT_TRUE(scope.calls);
  EXPECT_TRUE(scope.latestCallOnly);
  EXPECT_FALSE(scope.rejected);
}

}  // namespace
}  // namespace smdr::host::web
