#include "collect/collect_one.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "collect/input_record.h"
#include "collect/make_source.h"
#include "collect/open_store.h"
#include "collect/outputs.h"
#include "detect/detector.h"
#include "detect/layout_names.h"
#include "detect/sample_reader.h"
#include "health/collector_health.h"
#include "health/heartbeat.h"
#include "session/log_sink.h"
#include "session/progress.h"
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
  int rawFd = -1;
  if (!options.rawPath.empty()) {
    rawFd = open(options.rawPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (rawFd < 0) {
      Log().Host(LogLevel::kError, "cannot open the raw capture " + options.rawPath + ": " + strerror(errno));
      return kExitRunFailed;
    }
  }

  // With auto the module reads the first lines once per layout, and the
  // session then gets those same bytes again, ahead of the rest.
  SessionSettings chosen = settings;
  std::unique_ptr<PrefixedSource> prefixed;
  const bool detect = settings.version == kAutoLayout;
  if (detect) {
    SampleLimits limits;
    DetectOptions detectOptions;
    struct stat status = {};
    if (!source->Live() && input != "-" && stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      detectOptions.reference = status.st_mtime;
    } else {
      // A stream decides as soon as its calls make the layout plain.
      limits.enough = EnoughToDecide(run.module.run(), detectOptions);
    }
    Log().Host(LogLevel::kDetail, "reading the first lines of " + source->Name() + " to tell its layout");
    Sample sample = ReadSample(*source, limits);
    if (sample.ending == FillResult::kStopped && StopRequested()) {
      if (rawFd >= 0) close(rawFd);
      return kExitClean;
    }
    const Verdict verdict = DetectLayout(run.module.run(), sample.Lines(), detectOptions);
    const std::optional<std::string> layout = ChosenLayout(verdict);
    if (!layout && sample.lines > 0) {
      Log().Host(LogLevel::kError, "cannot tell the layout of " + source->Name() + ": " + DescribeVerdict(verdict) +
                                       "; name it with --layout (smdr-host detect shows every reading)");
      if (rawFd >= 0) close(rawFd);
      return kExitRunFailed;
    }
    chosen.version = layout.value_or("VER 1");
    if (layout) {
      Log().Host(LogLevel::kInfo, "layout of " + source->Name() + ": " + DescribeVerdict(verdict));
    }
    prefixed = std::make_unique<PrefixedSource>(std::move(sample.bytes), sample.ending, *source);
  }
  Source& feed = prefixed ? static_cast<Source&>(*prefixed) : *source;

  Outputs& outputs = run.outputs;
  HostSession session(chosen, feed, link, outputs.sinks, outputs.db.get(), rawFd);
  if (options.keepDuplicates) session.KeepDuplicates();
  session.PriceWith(run.rater.get(), run.tariffId);
  session.Follow(follow);
  session.PublishCountsTo(&run.liveCounts, &run.total);
  // An import can be run again; calls a PBX has sent cannot be asked for again.
  if (source->Live() && outputs.spool) session.UseSpool(outputs.spool.get());
  InputRecord record(options, outputs.db.get(), session, run.total, run.module.run(), chosen.version, detect);
  bool ledgerOk = true;
  if (source->HasConnections()) {
    session.OnNewConnection([&] {
      ledgerOk = record.End(ImportStatus::kComplete, "") && ledgerOk;
      ++run.inputs;
      ledgerOk = record.Begin(source->Name(), std::nullopt, false) && ledgerOk;
    });
  } else {
    ++run.inputs;
    const bool isFile = options.source == SourceKind::kFile && input != "-";
    ledgerOk = record.Begin(source->Name(), source->TotalBytes(), isFile);
  }
  if (!ledgerOk) {
    Log().Host(LogLevel::kError, outputs.db->error());
    if (rawFd >= 0) close(rawFd);
    return kExitRunFailed;
  }
  Log().Host(LogLevel::kDetail, "module " + options.modulePath + ", source " + source->Name());
  Progress().Start(!options.noProgress && !source->Live(), source->TotalBytes());
  if (run.health != nullptr) run.health->NoteLayout(chosen.version);
  {
    // The watchdog watches the reading while the module runs.
    health::ThreadBeat reading(health::Beat::kReading);
    run.module.run()(&session.context());
  }
  session.FinishWrites();
  Progress().Clear();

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
  if (rawFd >= 0) close(rawFd);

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
  return kExitClean;
}
}  // namespace smdr::host
