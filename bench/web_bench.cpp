// The pages of `smdr-host serve` over a million calls, each beside the data
// loading it runs: the same queries through the same functions, without the
// HTML and SVG. queries_ratio (queries' time / page's time) is the share of
// the page's time its queries take, the page's speed as a share of theirs.
//   smdr_web_bench --db FILE [--plans] [benchmark options]
// --plans prints the query plan of every statement each page runs, of the
// import's identity check and of the forwarder's and `status`'s reads of the
// calls, and no figures: every index of the calls table is used by one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "forward/local_spool.h"
#include "query/call_filter.h"
#include "store/sqlite_store.h"
#include "query/call_totals.h"
#include "query/sqlite_reader.h"
#include "web/call_listing.h"
#include "web/dashboard_data.h"
#include "web/dashboard_period.h"
#include "web/page_parameters.h"
#include "web/pages.h"
#include "web/pages_database.h"
#include "web/query_string.h"
#include "web/request_handler.h"
#include "web_database.h"

namespace smdr::bench {
namespace {

using host::web::Parameters;

struct Page {
  const char* name;
  const char* path;
  const char* query;
};
// A month in the second year, and one extension's calls since a date, in the
// default order and page size.
const Page kDashboard = {"dashboard", "/", "from=2025-06-01&to=2025-06-30"};
const Page kCalls = {"calls", "/calls", "extension=2005&since=2025-01-01"};

sqlite3* g_db = nullptr;
std::unique_ptr<host::SqliteReader> g_reader;
host::web::SiteSettings Settings() {
  host::web::SiteSettings settings;
  settings.today = "2025-06-15";
  return settings;
}
const host::web::SiteSettings g_settings = Settings();

host::web::Response Answer(const Page& page) {
  host::web::Request request;
  request.method = "GET";
  request.path = page.path;
  request.query = page.query;
  return host::web::HandleRequest(*g_reader, g_settings, request);
}

Parameters ParametersOf(const Page& page) {
  Parameters parameters;
  std::string error;
  host::web::ParseQuery(page.query, parameters, error);
  return parameters;
}

// The page runs in one read transaction; so do its queries here.
struct ReadTransaction {
  ReadTransaction() { sqlite3_exec(g_db, "BEGIN", nullptr, nullptr, nullptr); }
  ~ReadTransaction() { sqlite3_exec(g_db, "COMMIT", nullptr, nullptr, nullptr); }
};

bool DashboardQueries(size_t& rows) {
  ReadTransaction transaction;
  const Parameters parameters = ParametersOf(kDashboard);
  host::web::DashboardPeriod period;
  std::string error;
  host::web::DashboardData data;
  if (!host::web::ReadDashboardPeriod(parameters, g_settings.today, period, error) ||
      !host::web::LoadDashboard(*g_reader, period, "", data)) {
    return false;
  }
  rows = data.days.size() + data.extensions.size() + data.departments.size() + data.destinations.size();
  return data.totals.calls > 0;
}

bool CallsQueries(size_t& rows) {
  ReadTransaction transaction;
  const Parameters parameters = ParametersOf(kCalls);
  host::CallFilter filter;
  host::web::Listing listing;
  std::string error;
  if (!host::web::ReadCallFilter(parameters, filter, error) || !host::web::ReadListing(parameters, listing, error)) {
    return false;
  }
  host::web::CallPage page;
  host::CallTotals totals;
  if (!host::web::FetchCallPage(*g_reader, host::WhereClause(filter), listing, page, error) ||
      !host::LoadCallTotals(*g_reader, filter, totals, error)) {
    return false;
  }
  const std::string currency = host::web::Currency(*g_reader);
  rows = page.calls.size();
  return !currency.empty() && !page.calls.empty();
}

double ThreadSeconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Each iteration runs the queries and then the page, back to back, both on
// the thread's CPU time, so that a busy machine slows both alike; the
// iteration's time is the page's.
void RunPair(benchmark::State& state, const Page& page, bool (*queries)(size_t&)) {
  double pageSeconds = 0;
  double queriesSeconds = 0;
  size_t bytes = 0;
  size_t rows = 0;
  for (auto _ : state) {
    const double start = ThreadSeconds();
    const bool read = queries(rows);
    const double between = ThreadSeconds();
    const host::web::Response response = Answer(page);
    const double end = ThreadSeconds();
    if (!read || response.status != 200) {
      state.SkipWithError(read ? ("the page answered " + std::to_string(response.status)).c_str()
                               : "the queries read nothing or failed");
      return;
    }
    benchmark::DoNotOptimize(response.body.data());
    bytes = response.body.size();
    queriesSeconds += between - start;
    pageSeconds += end - between;
    state.SetIterationTime(end - between);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["page_seconds"] = pageSeconds / iterations;
  state.counters["queries_seconds"] = queriesSeconds / iterations;
  state.counters["queries_ratio"] = queriesSeconds / pageSeconds;
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["query_rows"] = static_cast<double>(rows);
  state.counters["database_calls"] = kWebCalls;
  state.SetLabel(std::string("GET ") + page.path + "?" + page.query);
}

void BM_Dashboard(benchmark::State& state) { RunPair(state, kDashboard, DashboardQueries); }
void BM_Calls(benchmark::State& state) { RunPair(state, kCalls, CallsQueries); }

BENCHMARK(BM_Dashboard)->Name("web/dashboard")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calls)->Name("web/calls")->UseManualTime()->Unit(benchmark::kMicrosecond);

int TraceStatement(unsigned, void* context, void* statement, void*) {
  char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql != nullptr && std::strncmp(sql, "SELECT", 6) == 0) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(sql);
  }
  sqlite3_free(sql);
  return 0;
}

bool PrintStatementPlans(const std::vector<std::string>& statements);

// The statements a page runs, as SQLite saw them with their values bound,
// each followed by its plan.
bool PrintPlans(const Page& page) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(g_db, SQLITE_TRACE_STMT, TraceStatement, &statements);
  const int status = Answer(page).status;
  sqlite3_trace_v2(g_db, 0, nullptr, nullptr);
  if (status != 200) return false;
  std::printf("### %s: GET %s?%s\n", page.name, page.path, page.query);
  return PrintStatementPlans(statements);
}

// The import's reads: the store's own statements, traced on a scratch
// database of the host's schema where a second input meets a call of the
// first, then planned over the million calls.
bool PrintImportPlans(const std::string& scratch) {
  std::remove(scratch.c_str());
  std::vector<std::string> statements;
  {
    host::SqliteStore store(scratch, "bench", false, 1000);
    host::CallRow row{};
    std::snprintf(row.callDate, sizeof row.callDate, "2025-06-02");
    std::snprintf(row.callStart, sizeof row.callStart, "2025-06-02 09:15:00");
    row.durationSeconds = 61;
    row.extension = "2005";
    row.pulses = 2;
    row.dialedNumber = "0301234567";
    row.callKind = 105;
    row.source = "file:plans";
    row.receivedAt = "2025-06-02T09:16:00Z";
    host::ImportCounts counts;
    bool isNew = false;
    if (!store.Open() || !store.BeginInput({"bench", "file:first", "VER 1", {}, {}, {}}, &counts) ||
        !store.Write(row) || !store.FinishInput({})) {
      std::fprintf(stderr, "the scratch import failed: %s\n", store.error().c_str());
      return false;
    }
    sqlite3_trace_v2(store.handle(), SQLITE_TRACE_STMT, TraceStatement, &statements);
    const bool asked = store.BeginInput({"bench", "file:second", "VER 1", {}, {}, {}}, &counts) && store.IsNew(row, isNew);
    sqlite3_trace_v2(store.handle(), 0, nullptr, nullptr);
    if (!asked || isNew) {
      std::fprintf(stderr, "the scratch import did not look its call up: %s\n", store.error().c_str());
      return false;
    }
  }
  std::remove(scratch.c_str());
  std::remove((scratch + "-wal").c_str());
  std::remove((scratch + "-shm").c_str());
  std::printf("### import: the identity check of a call inside the range already stored\n");
  return PrintStatementPlans(statements);
}

// What `smdr-host forward` and `smdr-host status` read, on the million calls.
bool PrintForwardPlans(const std::string& path) {
  host::LocalSpool spool;
  std::string error;
  // Read-write only to prepare the batch statements; nothing is marked.
  if (!spool.Open(path, 1000, false, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<std::string> statements;
  sqlite3_trace_v2(spool.handle(), SQLITE_TRACE_STMT, TraceStatement, &statements);
  host::ForwardBatch batch;
  host::LocalBacklog backlog;
  const bool read = spool.Read(500, "bench", 0, 0, batch, error) && spool.ReadBacklog(backlog, error);
  sqlite3_trace_v2(spool.handle(), 0, nullptr, nullptr);
  if (!read) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::printf("### forward and status: a batch of unforwarded rows, the backlog's figures\n");
  return PrintStatementPlans(statements);
}

bool PrintStatementPlans(const std::vector<std::string>& statements) {
  for (const std::string& sql : statements) {
    std::printf("\n%s\n", sql.c_str());
    sqlite3_stmt* plan = nullptr;
    if (sqlite3_prepare_v2(g_db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK) {
      sqlite3_finalize(plan);
      return false;
    }
    std::vector<std::pair<int, int>> depths;  // id, depth
    while (sqlite3_step(plan) == SQLITE_ROW) {
      const int id = sqlite3_column_int(plan, 0);
      const int parent = sqlite3_column_int(plan, 1);
      int depth = 0;
      for (const auto& [known, knownDepth] : depths) {
        if (known == parent) depth = knownDepth + 1;
      }
      depths.emplace_back(id, depth);
      std::printf("  %*s%s\n", depth * 2, "", reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
    }
    sqlite3_finalize(plan);
  }
  std::printf("\n");
  return true;
}

}  // namespace
}  // namespace smdr::bench

int main(int argc, char** argv) {
  using namespace smdr::bench;
  std::string path;
  bool plans = false;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--db") == 0 && i + 1 < argc) {
      path = argv[++i];
    } else if (std::strcmp(argv[i], "--plans") == 0) {
      plans = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: %s --db FILE [--plans] [benchmark options]\n", argv[0]);
    return 2;
  }
  std::string error;
  if (!MakeWebDatabase(path, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  g_db = smdr::host::web::OpenPagesDatabase(path, "bench", error);
  if (g_db == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  g_reader = std::make_unique<smdr::host::SqliteReader>(g_db);
  int status = 0;
  if (plans) {
    status = PrintPlans(kDashboard) && PrintPlans(kCalls) && PrintImportPlans(path + ".plans.db") &&
                     PrintForwardPlans(path)
                 ? 0
                 : 1;
  } else {
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
      status = 2;
    } else {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }
  }
  sqlite3_close(g_db);
  return status;
}
