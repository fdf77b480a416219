#include "collect/collect.h"

#include <unistd.h>

#include <cstdio>

#include "collect/accounting_files.h"
#include "collect/collect_one.h"
#include "collect/counts_text.h"
#include "collect/forward_alerts.h"
#include "collect/outputs.h"
#include "collect/run_state.h"
#include "collect/settings.h"
#include "detect/layout_names.h"
#include "forward/forwarder.h"
#include "health/collector_health.h"
#include "session/log_sink.h"
#include "session/reopen_signal.h"
#include "session/stop_signal.h"
#include "collect/options.h"
#include "session/exit_status.h"

namespace smdr::host {

static int UsageFailure(const std::string& message) {
  fprintf(stderr, "smdr-host: %s\n", message.c_str());
  return kExitUsage;
}

int Collect(const CollectOptions& given) {
  CollectOptions options = given;
  SessionSettings settings;
  std::string error;
  if (!ReadSettings(options, settings, error)) return UsageFailure(error);
  const bool live = options.source != SourceKind::kFile;
  if (!Log().Open(options.logPath, options.verbosity, live, error)) return UsageFailure(error);
  Log().SetLanguage(options.logLanguage.value_or(LogLanguageFromEnvironment()));
  // On a terminal an import shows its progress line, not a line per call.
  const bool terminal = options.logPath.empty() && isatty(STDERR_FILENO) == 1;
  Log().ShowCallLines(options.verbosity >= 2 || !terminal || live);
  InstallStopSignals();
  // logrotate's postrotate: the log and the raw capture go on in new files.
  InstallReopenSignal();

  RunState run;
  if (!ReadAccountingFiles(options, run, error)) return UsageFailure(error);
  if (!options.alertsPath.empty()) {
    alerts::AlertsLoad load = alerts::ReadAlertsFile(options.alertsPath);
    if (!load.config) return UsageFailure(load.error);
    // A cost or a class comes from the tariff: without one such a rule is dead.
    if (options.tariffPath.empty()) {
      if (std::string refusal = alerts::UnpricedRuleRefusal(*load.config); !refusal.empty()) return UsageFailure(refusal);
    }
    run.alertConfig = std::move(load.config);
  }
  if (options.modulePath.empty()) options.modulePath = DefaultModulePath();
  if (!run.module.Load(options.modulePath)) {
    fprintf(stderr, "smdr-host: %s\n", run.module.error().c_str());
    return kExitModule;
  }
  // The described-layouts module reads a description, and takes part in
  // every detection.
  const bool detecting = options.layout == kAutoLayout;
  if (detecting || !options.descriptionPath.empty()) {
    if (options.describedModulePath.empty()) options.describedModulePath = DefaultDescribedModulePath();
    if (!run.described.Load(options.describedModulePath)) {
      fprintf(stderr, "smdr-host: %s\n", run.described.error().c_str());
      return kExitModule;
    }
  }
  if (detecting) {
    run.catalog = ReadLayoutCatalog(options.layoutsDirectory);
    for (const std::string& problem : run.catalog.problems) {
      Log().Host(LogLevel::kWarning, "a shipped layout description is left out: " + problem);
    }
  }
  // --metrics and systemd's notifications: what the run shows of its health.
  health::CollectorHealth health(options, run);
  run.health = &health;
  if (!health.Start(error)) {
    Log().Host(LogLevel::kError, error);
    return kExitSource;
  }
  // --forward: a thread of its own sends what the run stores; leaving this
  // function stops it, after it has sent what PostgreSQL will take.
  Forwarder forwarder;
  if (!options.forwardConninfo.empty()) {
    forwarder.Start(options.dbPath, options.forwardConninfo, options.forwardPasswordFile, options.forwardSchema,
                    options.site,
                    RestoreAlertsHook(run.alertConfig ? &*run.alertConfig : nullptr, options.site, options.dbPath));
  }
  int status = kExitClean;
  if (options.inputs.empty()) {
    status = CollectOne(options, settings, "", run);
  } else {
    for (const std::string& input : options.inputs) {
      status = CollectOne(options, settings, input, run);
      if (status != kExitClean || CurrentStopReason() == StopReason::kSignal) break;
      ResetStopAfterEndOfInput();
    }
  }
  // The run begins to stop: STOPPING=1 (sent already on a stop signal).
  health.Stop();
  // What the run raised goes out before it ends, as far as the channels take it.
  if (run.delivery) run.delivery->Stop();
  if (run.inputs > 1 && status != kExitReaderGone) Log().Summary("all " + std::to_string(run.inputs) + " inputs: " + CountsText(run.total));
  if (status == kExitReaderGone) {
    Log().Flush();
    return status;
  }
  // The other inputs were imported all the same: an import without a call
  // holds up nothing, yet the run did not do what it was asked.
  const bool withoutCall = status == kExitClean && run.importsWithoutCall > 0;
  if (withoutCall) status = kExitRunFailed;
  if (!run.outputs.sinks.empty()) {
    const char* how = withoutCall ? "an input held no call; " : status == kExitClean ? "" : "the run failed; ";
    Log().Host(status == kExitClean ? LogLevel::kInfo : LogLevel::kError,
               std::string(how) + "calls stored: " + OutputCounts(run.outputs));
  }
  Log().Flush();
  if (HurrySignal() != 0) return 128 + HurrySignal();
  return status;
}
}  // namespace smdr::host
