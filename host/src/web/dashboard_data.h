// What the dashboard shows of a period, read from the database without any
// markup: the page renders it, the benchmark times it alone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "query/call_filter.h"
#include "query/store_reader.h"
#include "web/dashboard_period.h"

namespace smdr::host::web {

struct DashboardTotals {
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
  int64_t unrated = 0;
};

struct TopRow {
  std::string site;  // of an extension
  std::string key;
  std::string name;
  bool known = true;  // false: NULL key (not in the directory, unrated)
  int64_t calls = 0;
  int64_t seconds = 0;
  int64_t cents = 0;
};

struct DashboardData {
  std::string currency;
  DashboardTotals totals;
  std::map<std::string, std::pair<int64_t, int64_t>> days;  // YYYY-MM-DD: calls, cents
  std::vector<int64_t> hours;                                // calls per hour of the day, 24
  std::vector<TopRow> departments, extensions, destinations;  // the first ten of each
  std::vector<TopRow> sites;  // every site with calls in the period (key: the site), in byte order
  int64_t rejected = 0;
};

// The start of the call of `scope` that started last (YYYY-MM-DD HH:MM:SS),
// empty when there is none. False when the database could not be read.
bool LatestCallStart(StoreReader& db, std::string& start, const Scope& scope = Scope());

// `site` empty: every site of `scope`. False when the database could not be read.
bool LoadDashboard(StoreReader& db, const DashboardPeriod& period, const std::string& site, DashboardData& data,
                   const Scope& scope = Scope());

}  // namespace smdr::host::web
