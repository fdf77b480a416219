#include "collect/collect_one.h"

#include <sys/stat.h>

#include <memory>

#include "collect/input_record.h"
#include "collect/make_source.h"
#include "collect/open_store.h"
#include "collect/outputs.h"
#include "detect/detector.h"
#include "detect/layout_catalog.h"
#include "detect/layout_names.h"
#include "detect/sample_reader.h"
#include "health/collector_health.h"
#include "health/heartbeat.h"
#include "session/log_sink.h"
#include "session/progress.h"
#include "session/raw_capture.h"
#include "session/stop_signal.h"
#include "sources/follow_source.h"
#include "sources/prefixed_source.h"
#include "sources/tcp_client_link.h"
#include "sources/tcp_listen_source.h"
#include "collect/options.h"
#include "session/exit_status.h"

namespace smdr::host {

int CollectOne(const CollectOptions& options, const SessionSettings& settings, const std::string& input,
               RunState& run) {
  std::string error;
  const bool live = options.source != SourceKind::kFile;
  // A followed file needs the ledger before it opens, to know where to resume.
  if (options.source == SourceKind::kFollow && !OpenStore(options, live, run, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }
  TcpClientLink* link = nullptr;
  FollowSource* follow = nullptr;
  std::unique_ptr<Source> source = MakeSource(options, input, run.outputs.db.get(), link, follow);
  // The alerts and the metrics see the link.
  if (link != nullptr) link->Watch(&run.linkWatch);
  if (auto* listener = dynamic_cast<TcpListenSource*>(source.get())) listener->Watch(&run.linkWatch);
  if (!source->Open(error)) {
    Log().Host(LogLevel::kError, error);
    return kExitSource;
  }
  if (run.outputs.sinks.empty() && !OpenStore(options, live, run, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }
  // The source is open and the database writable (auto may still wait for
  // the PBX's first calls to tell the layout).
  if (run.health != nullptr) run.health->Ready();
  RawCapture raw;
  if (!options.rawPath.empty() && !raw.Open(options.rawPath, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }

  // With auto each module reads the first lines once per layout, and the
  // session then gets those same bytes again, ahead of the rest.
  SessionSettings chosen = settings;
  std::string layoutName = settings.described ? options.layout : settings.version;
  RunEntry runEntry = settings.described ? run.described.run() : run.module.run();
  const std::vector<DetectCandidate> layouts = DetectCandidatesOf(run.catalog, run.module.run(), run.described.run());
  std::unique_ptr<PrefixedSource> prefixed;
  const bool detect = settings.version == kAutoLayout && !settings.described;
  if (detect) {
    SampleLimits limits;
    DetectOptions detectOptions;
    struct stat status = {};
    if (!source->Live() && input != "-" && stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      detectOptions.reference = status.st_mtime;
    } else {
      // A stream decides as soon as its calls make the layout plain.
      limits.enough = EnoughToDecide(layouts, detectOptions);
    }
    Log().Host(LogLevel::kDetail, "reading the first lines of " + source->Name() + " to tell its layout");
    Sample sample = ReadSample(*source, limits);
    if (sample.ending == FillResult::kStopped && StopRequested()) {
      return kExitClean;
    }
    const Verdict verdict = DetectAmong(layouts, sample.Lines(), detectOptions);
    const std::optional<std::string> layout = ChosenLayout(verdict);
    if (!layout && sample.lines > 0) {
      Log().Host(LogLevel::kError, "cannot tell the layout of " + source->Name() + ": " + DescribeVerdict(verdict) +
                                       "; name it with --layout (smdr-host detect shows every reading)");
      return kExitRunFailed;
    }
    chosen.version = layout.value_or("VER 1");
    layoutName = chosen.version;
    if (const CatalogLayout* found = FindLayout(run.catalog, chosen.version);
        found != nullptr && found->module == LayoutModule::kDescribed) {
      chosen.version = found->path;
      chosen.described = true;
      runEntry = run.described.run();
    }
    if (layout) {
      Log().Host(LogLevel::kInfo, "layout of " + source->Name() + ": " + DescribeVerdict(verdict));
    }
    prefixed = std::make_unique<PrefixedSource>(std::move(sample.bytes), sample.ending, *source);
  }
  Source& feed = prefixed ? static_cast<Source&>(*prefixed) : *source;

  Outputs& outputs = run.outputs;
  HostSession session(chosen, feed, link, outputs.sinks, outputs.db.get(), raw.IsOpen() ? &raw : nullptr);
  if (options.keepDuplicates) session.KeepDuplicates();
  session.PriceWith(run.rater.get(), run.tariffId);
  session.Follow(follow);
  session.PublishCountsTo(&run.liveCounts, &run.total);
  // An import can be run again; calls a PBX has sent cannot be asked for again.
  if (source->Live() && outputs.spool) {
    session.UseSpool(outputs.spool.get());
    session.WatchDisk(&run.diskWatch);
  }
  InputRecord record(options, outputs.db.get(), session, run.total, layouts, layoutName, detect);
  bool ledgerOk = true;
  if (source->HasConnections()) {
    session.OnNewConnection([&] {
      // A live source goes on whatever becomes of the ledger; a row that
      // cannot be written now is written once the database takes writes.
      if (!record.End(ImportStatus::kComplete, "")) {
        Log().Host(LogLevel::kWarning, "the ledger row of the last connection is not finished: " +
                                           outputs.db->error());
      }
      ++run.inputs;
      if (!record.Begin(source->Name(), std::nullopt, false)) {
        Log().Host(LogLevel::kWarning, "the ledger row of this connection waits for the database: " +
                                           outputs.db->error());
      }
    });
    // A connection is one input, ended when it ends: complete when the PBX
    // closed it, not "interrupted" by a stop that comes later.
    session.OnConnectionEnd([&](bool inOrder) {
      ledgerOk = record.End(inOrder ? ImportStatus::kComplete : ImportStatus::kInterrupted,
                            inOrder ? "" : "the connection broke off") &&
                 ledgerOk;
    });
  } else {
    ++run.inputs;
    const bool isFile = options.source == SourceKind::kFile && input != "-";
    std::optional<LedgerPosition> unread;
    if (follow != nullptr && follow->Unread()) {
      unread = LedgerPosition{follow->Unread()->identity, follow->Unread()->offset};
    }
    ledgerOk = record.Begin(source->Name(), source->TotalBytes(), isFile, std::move(unread));
  }
  if (!ledgerOk) {
    Log().Host(LogLevel::kError, outputs.db->error());
    return kExitRunFailed;
  }
  Log().Host(LogLevel::kDetail, "module " + (chosen.described ? options.describedModulePath : options.modulePath) +
                                    ", source " + source->Name());
  Progress().Start(!options.noProgress && !source->Live(), source->TotalBytes());
  if (run.health != nullptr) run.health->NoteLayout(layoutName);
  {
    // The watchdog watches the reading while the module runs.
    health::ThreadBeat reading(health::Beat::kReading);
    runEntry(&session.context());
  }
  session.SettleLines();
  session.FinishWrites();
  session.SettleHeldCalls();
  Progress().Clear();
  outputs.callsInSpool = session.callsInSpool();

  bool committed = true;
  for (CallSink* sink : outputs.sinks) {
    // A flush can find the reader gone too.
    if (sink->ClosedByReader() || sink->Commit() || sink->ClosedByReader()) continue;
    committed = false;
    // The session has said it already when the failure was its write.
    if (sink->error() != session.storageError()) Log().Host(LogLevel::kError, sink->error());
  }
  if (ReaderClosedOutput(outputs)) {
    record.End(ImportStatus::kInterrupted, "standard output was closed by its reader", true);
    return kExitReaderGone;
  }

  const bool sourceFailed = CurrentStopReason() == StopReason::kFailure && session.storageError().empty();
  const bool failed = !committed || !session.storageError().empty() || sourceFailed;
  const ImportStatus status = failed                                             ? ImportStatus::kFailed
                              : CurrentStopReason() == StopReason::kSignal ? ImportStatus::kInterrupted
                                                                                 : ImportStatus::kComplete;
  std::string why = session.storageError();
  if (why.empty() && !committed) why = "an output could not be committed";
  if (why.empty() && sourceFailed) why = "the source failed";
  if (!record.End(status, why) && !failed) {
    Log().Host(LogLevel::kError, outputs.db->error());
    return kExitRunFailed;
  }
  if (sourceFailed && committed) {
    Log().Host(LogLevel::kError, "the run stopped on a failure of its source");
    return kExitRunFailed;
  }
  if (failed) return kExitRunFailed;
  if (!source->Live() && record.ReadNoCall()) ++run.importsWithoutCall;
  return kExitClean;
}
}  // namespace smdr::host
