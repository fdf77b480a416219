// `smdr-host status`: the local store at a glance, and what it still has
// to forward.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "forward/local_spool.h"
#include "health/store_figures.h"
#include "session/exit_status.h"
#include "store/database_setup.h"
#include "store/import_ledger.h"

namespace smdr::host {

// How long it waits for a collector's write transaction to end.

static int PrintStatus(const std::string& dbPath) {
  // The backlog and the unread inputs are both read before the first line is printed, so a run
  // that fails here leaves standard output empty. `||` stops the chain at the first step that
  // fails, and the message printed is the one that step left in `error`.
  std::string error;
  // Has to stay open through the whole chain below, because ReadUnreadInputs works on its handle
  // and not on the path.
  LocalSpool spool;
  LocalBacklog backlog;
  UnreadInputs unread;
  // An older database is upgraded first, as the reports do; then read only.
  if (!UpgradeWhenOlder(dbPath, DefaultSiteName(), kBusyTimeoutMs, error) ||
      !spool.Open(dbPath, kBusyTimeoutMs, true, error) || !spool.ReadBacklog(backlog, error) ||
      !ReadUnreadInputs(spool.handle(), unread, error)) {
    fprintf(stderr, "smdr-host: %s\n", error.c_str());
    return kExitRunFailed;
  }
  printf("database:      %s\n", dbPath.c_str());
  printf("store id:      %s", backlog.storeId.c_str());
  // With 0 epochs the id stands alone on its line; the line end is printed separately, after this
  // optional part.
  if (backlog.epochs > 0) {
    printf(" (restored: %lld earlier %s kept for the older rows)", static_cast<long long>(backlog.epochs),
           backlog.epochs == 1 ? "id" : "ids");
  }
  printf("\n");
  printf("calls:         %lld\n", static_cast<long long>(backlog.calls));
  printf("last call:     %s\n", backlog.lastCallStart.empty() ? "none" : backlog.lastCallStart.c_str());
  // Also keeps the division below from a divisor of 0. 1000 calls over 3 days print 333, and 2
  // calls over 3 days print 0.
  if (backlog.days > 0) {
    // Whole calls per day, rounded down: a figure for sizing a central store.
    printf("calls per day: %lld (over %lld %s from %s)\n", static_cast<long long>(backlog.calls / backlog.days),
           static_cast<long long>(backlog.days), backlog.days == 1 ? "day" : "days", backlog.firstCallDate.c_str());
  }
  // One output line in up to three calls: the line end comes with the last of them, so the part
  // about the oldest call can drop out when nothing waits.
  printf("not forwarded: %lld calls", static_cast<long long>(backlog.unforwardedCalls));
  if (backlog.unforwardedCalls > 0) printf(", the oldest started %s", backlog.oldestUnforwardedStart.c_str());
  printf("; %lld rejected lines; %lld imports\n", static_cast<long long>(backlog.unforwardedRejected),
         static_cast<long long>(backlog.unforwardedImports));
  printf("last forward:  %s\n", backlog.lastSuccess.empty() ? "never" : backlog.lastSuccess.c_str());
  // A negative lag is the mark for "nothing waits"; 0 is a real lag and prints as "0 s".
  if (backlog.lagSeconds < 0) {
    printf("forward lag:   none (every call is confirmed by the central store)\n");
  } else {
    printf("forward lag:   %lld s (the oldest call not yet confirmed was stored %s)\n",
           static_cast<long long>(backlog.lagSeconds), backlog.oldestUnforwardedReceived.c_str());
  }
  printf("last check:    %s\n", backlog.lastReconcile.empty() ? "never" : backlog.lastReconcile.c_str());
  // A followed file rotated while no run read it and gone by the next start.
  if (unread.count > 0) {
    // `count` covers all such inputs, but source, time, file and offset describe one of them, the
    // last.
    printf("not read:      %lld %s began after bytes that could not be read; the last: %s at %s, "
           "file %s from byte %llu on\n",
           static_cast<long long>(unread.count), unread.count == 1 ? "input" : "inputs", unread.source.c_str(),
           unread.startedAt.c_str(), unread.unread.fileIdentity.c_str(),
           static_cast<unsigned long long>(unread.unread.offset));
  }
  // What a collector's /metrics shows of the same database.
  health::StoreFigureReader reader(dbPath);
  // Read through a reader of its own, by path. Each figure tested below is optional, and one that
  // is absent drops its line without changing the exit status.
  const health::StoreFigures figures = reader.Read();
  if (figures.databaseBytes) {
    // Without a write-ahead log figure the line still prints, with 0 bytes for the log.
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
  // Shared, because the option writes into this string during parsing and the action reads it
  // later, when this function has long returned.
  auto dbPath = std::make_shared<std::string>("calls.db");
  CLI::App* command =
      app.add_subcommand("status", "the calls a database holds and what it has not yet forwarded to PostgreSQL");
  command->add_option("--db", *dbPath, "the database (an older one is upgraded first)")->capture_default_str();
  command->footer("Exit status: 0 printed, 1 the database could not be read, 2 wrong command line.");
  // Parsing only stores the action; nothing touches the database until the caller runs it.
  // `action` is held by reference and so must outlive the parse, while the path is held by a copy
  // of the shared pointer.
  command->callback([dbPath, &action] { action = [dbPath] { return PrintStatus(*dbPath); }; });
}

}  // namespace smdr::host
