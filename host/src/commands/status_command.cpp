// `smdr-host status`: the local store at a glance, and what it still has
// to forward.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "forward/local_spool.h"
#include "health/store_figures.h"
#include "session/exit_status.h"

namespace smdr::host {

static int PrintStatus(const std::string& dbPath) {
  std::string error;
  LocalSpool spool;
  LocalBacklog backlog;
  if (!spool.Open(dbPath, 5000, true, error) || !spool.ReadBacklog(backlog, error)) {
    fprintf(stderr, "smdr-host: %s\n", error.c_str());
    return kExitRunFailed;
  }
  printf("database:      %s\n", dbPath.c_str());
  printf("store id:      %s\n", backlog.storeId.c_str());
  printf("calls:         %lld\n", static_cast<long long>(backlog.calls));
  printf("last call:     %s\n", backlog.lastCallStart.empty() ? "none" : backlog.lastCallStart.c_str());
  if (backlog.days > 0) {
    // Whole calls per day, rounded down: a figure for sizing a central store.
    printf("calls per day: %lld (over %lld %s from %s)\n", static_cast<long long>(backlog.calls / backlog.days),
           static_cast<long long>(backlog.days), backlog.days == 1 ? "day" : "days", backlog.firstCallDate.c_str());
  }
  printf("not forwarded: %lld calls", static_cast<long long>(backlog.unforwardedCalls));
  if (backlog.unforwardedCalls > 0) printf(", the oldest started %s", backlog.oldestUnforwardedStart.c_str());
  printf("; %lld rejected lines; %lld imports\n", static_cast<long long>(backlog.unforwardedRejected),
         static_cast<long long>(backlog.unforwardedImports));
  printf("last forward:  %s\n", backlog.lastSuccess.empty() ? "never" : backlog.lastSuccess.c_str());
  // What a collector's /metrics shows of the same database.
  health::StoreFigureReader reader(dbPath);
  const health::StoreFigures figures = reader.Read();
  if (figures.unforwardedCalls.value_or(0) > 0 && figures.oldestUnforwardedReceivedS) {
    printf("forward lag:   %lld s since the oldest call not forwarded was stored\n",
           static_cast<long long>(std::max<int64_t>(0, health::WallNowS() - *figures.oldestUnforwardedReceivedS)));
  }
  if (figures.databaseBytes) {
    printf("size:          %lld bytes, write-ahead log %lld bytes\n", static_cast<long long>(*figures.databaseBytes),
           static_cast<long long>(figures.walBytes.value_or(0)));
  }
  if (figures.spoolCalls) printf("spool:         %lld calls waiting\n", static_cast<long long>(*figures.spoolCalls));
  if (figures.pendingDeliveries) {
    printf("alerts:        %lld deliveries pending\n", static_cast<long long>(*figures.pendingDeliveries));
  }
  return kExitClean;
}

void AddStatusCommand(CLI::App& app, CommandAction& action) {
  auto dbPath = std::make_shared<std::string>("calls.db");
  CLI::App* command =
      app.add_subcommand("status", "the calls a database holds and what it has not yet forwarded to PostgreSQL");
  command->add_option("--db", *dbPath, "the database")->capture_default_str();
  command->footer("Exit status: 0 printed, 1 the database could not be read, 2 wrong command line.");
  command->callback([dbPath, &action] { action = [dbPath] { return PrintStatus(*dbPath); }; });
}

}  // namespace smdr::host
