// `smdr-host prune`: retention. Calls older than the settings' retention go
// (or are anonymised), with their rejected lines and alerts, and the access
// log after its own retention; locally, or in the central store (--pg).
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/people_options.h"
#include "dates/period.h"
#include "people/access_log.h"
#include "people/people_settings.h"
#include "people/sessions.h"
#include "retention/central_prune.h"
#include "retention/local_prune.h"
#include "session/exit_status.h"

namespace smdr::host {

// The name that starts this command's error messages and is passed to OpenPeopleStore for its own.
static const char kPruneCommand[] = "smdr-host prune";

namespace {
// Filled in two stages: CLI11 writes the option values while it parses, then the callback adds
// what the settings file says. The two are kept apart so that Prune can tell a value typed on the
// command line from one in the settings.
struct PruneRequest {
  PeopleSource source;
  bool dbGiven = false;
  std::string configPath;
  // -1 cannot come from the command line, where the range starts at 0. It is needed because 0 is a
  // choice of its own (keep): with 24 in the settings, `--retention-months 0` keeps the calls,
  // while leaving the option out prunes at 24 months.
  int retentionMonths = -1;  // -1: the settings'
  int auditMonths = -1;
  bool anonymise = false;
  bool dryRun = false;
  people::PeopleSettings settings;
};
}  // namespace

// An empty day in the order means that part was not pruned, and is reported as kept. `would` is
// spliced in before the verb, so the same formats serve both kinds of run: "12 deleted" becomes
// "12 would be deleted" in a dry run.
static void Report(const retention::PruneOrder& order, const retention::PruneCounts& counts, bool central) {
  const char* would = order.dryRun ? "would be " : "";
  if (!order.before.empty()) {
    if (order.anonymise) {
      printf("calls that started before %s: %lld %sanonymised (their numbers' last %d digits), %lld kept whole\n",
             order.before.c_str(), static_cast<long long>(counts.callsAnonymised), would, order.anonymiseDigits,
             static_cast<long long>(counts.callsKept));
    } else {
      printf("calls that started before %s: %lld %sdeleted, %lld kept\n", order.before.c_str(),
             static_cast<long long>(counts.callsDeleted), would, static_cast<long long>(counts.callsKept));
    }
    // Partitions are reported for the central store alone, and alerts for the local database
    // alone, so `central` must say where the counts came from.
    if (central) {
      printf("monthly partitions %sdropped whole: %lld\n", would, static_cast<long long>(counts.partitionsDropped));
    }
    printf("rejected lines received before %s: %lld %sdeleted\n", order.before.c_str(),
           static_cast<long long>(counts.rejectedDeleted), would);
    if (!central) {
      printf("alerts and reports of calls before %s: %lld %sdeleted\n", order.before.c_str(),
             static_cast<long long>(counts.alertsDeleted), would);
    }
  } else {
    printf("calls: kept (no retention_months)\n");
  }
  if (!order.auditBefore.empty()) {
    printf("access log rows before %s: %lld %sdeleted\n", order.auditBefore.c_str(),
           static_cast<long long>(counts.accessDeleted), would);
  } else {
    printf("access log: kept (no audit_retention_months)\n");
  }
}

// Turns months into days first, then prunes by those days, so that the calls, the access log and
// the printed report share the same boundaries. Counts are printed after the last step has
// succeeded; a failure prints an error and no counts.
static int Prune(PruneRequest& request) {
  const people::PeopleSettings& settings = request.settings;
  retention::PruneOrder order;
  // Read once, so that both boundaries are reckoned from the same day even when the run passes
  // midnight.
  const CivilDay today = LocalToday();
  order.before = retention::DayMonthsBefore(today, request.retentionMonths >= 0 ? request.retentionMonths
                                                                                 : settings.retentionMonths);
  // The flag can switch anonymising on but not off: when the settings ask for it, leaving
  // --anonymise out does not bring deletion back.
  order.anonymise = request.anonymise || settings.anonymise;
  order.anonymiseDigits = settings.anonymiseDigits;
  order.auditBefore =
      retention::DayMonthsBefore(today, request.auditMonths >= 0 ? request.auditMonths : settings.auditRetentionMonths);
  order.dryRun = request.dryRun;
  retention::PruneCounts counts;
  std::string error;
  // Nothing to prune: the database is not even opened.
  if (order.before.empty() && order.auditBefore.empty()) {
    Report(order, counts, request.source.Central());
    return kExitClean;
  }
  // The order carries both boundaries, so this single call stands for the whole run: no people
  // store is opened here and PruneAccess is not called.
  if (request.source.Central()) {
    if (!retention::PruneCentral(request.source.central, order, counts, error)) {
      fprintf(stderr, "%s: %s; nothing was pruned\n", kPruneCommand, error.c_str());
      return kExitRunFailed;
    }
    Report(order, counts, true);
    return kExitClean;
  }
  // Declared before `store` so that it is destroyed after it: the local database is still there
  // while the store is taken down.
  WritableDatabase local;
  people::PeopleStore store;
  if (!OpenPeopleStore(kPruneCommand, request.source, local, store)) return kExitRunFailed;
  // Reached also when just the access log has a boundary; order.before is then empty.
  if (!retention::PruneLocal(local.get(), order, counts, error)) {
    fprintf(stderr, "%s: %s; nothing was pruned\n", kPruneCommand, error.c_str());
    return kExitRunFailed;
  }
  const int64_t now = people::NowSeconds();
  // PruneAccess wants a moment in seconds, not a day's text, hence the conversion. From here on an
  // error no longer says that nothing was pruned, because PruneLocal has already succeeded.
  if (!order.auditBefore.empty() &&
      !people::PruneAccess(store, retention::UtcSecondsOfDay(order.auditBefore), order.dryRun, counts.accessDeleted,
                           error)) {
    fprintf(stderr, "%s: %s\n", kPruneCommand, error.c_str());
    return kExitRunFailed;
  }
  // EndSessionsPast is not told about dry runs, so a dry run has to skip it altogether. The count
  // it fills is not part of the report.
  if (!order.dryRun && !people::EndSessionsPast(store, people::SessionLimits(), now, counts.sessionsEnded, error)) {
    fprintf(stderr, "%s: %s\n", kPruneCommand, error.c_str());
    return kExitRunFailed;
  }
  Report(order, counts, false);
  return kExitClean;
}

// CLI11 keeps references to the request's fields and writes to them after this function has
// returned. The request is therefore shared: the callback holds it during parsing, and the action
// holds it until the command has run.
void AddPruneCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<PruneRequest>();
  CLI::App* command = app.add_subcommand(
      "prune", "retention: delete (or anonymise) the calls older than retention_months, and the access log "
               "older than audit_retention_months, locally or in the central store");
  AddPeopleSourceOptions(*command, request->source);
  command->add_option("--config", request->configPath,
                      "the settings file (retention_months, anonymise, anonymise_digits, audit_retention_months, db)")
      ->check(ReadableFile());
  command->add_option("--retention-months", request->retentionMonths, "instead of the settings' retention_months")
      ->check(CLI::Range(0, people::kMostRetentionMonths));
  command->add_option("--audit-retention-months", request->auditMonths,
                      "instead of the settings' audit_retention_months")
      ->check(CLI::Range(0, people::kMostRetentionMonths));
  command->add_flag("--anonymise", request->anonymise,
                    "keep the old calls (cost, duration, extension, destination) with their numbers' last digits "
                    "hidden, instead of deleting them");
  command->add_flag("--dry-run", request->dryRun, "say what would go, and change nothing");
  command->footer(
      "A call that started more than retention_months months before today (local calendar) goes, with the\n"
      "rejected lines received before that day and the alerts and sent reports of the calls before it (once\n"
      "delivered); its id is noted in pruned_ranges, so that no forward sends it again. Centrally (--pg) the\n"
      "monthly partitions that end by that day are dropped whole and the boundary month's older calls\n"
      "deleted; the store notes the day in pruned_before. 0 months, or no setting: kept.\n"
      "Exit status: 0 pruned (or, with --dry-run, counted); 1 the database or the central store could not be\n"
      "opened or written (then nothing changed); 2 wrong command line or settings file.");
  // Runs once the options are parsed. What it throws is reported as a command line error, before a
  // database is opened. `action` is captured by reference, so the caller's object must outlive the
  // parsing.
  command->callback([request, command, &action] {
    CheckPeopleSource(request->source);
    if (!request->configPath.empty()) {
      std::string error;
      if (!people::ReadPeopleSettings(request->configPath, request->settings, error)) {
        throw CLI::ValidationError(error);
      }
      // The count is asked, not the value, because dbPath starts out as "calls.db": someone who
      // types `--db calls.db` keeps it even when the settings name another database.
      if (command->get_option("--db")->count() == 0 && !request->settings.db.empty()) {
        request->source.dbPath = request->settings.db;
      }
    }
    // Nothing is pruned here; the work is left for the caller to start after parsing.
    action = [request] { return Prune(*request); };
  });
}

}  // namespace smdr::host
