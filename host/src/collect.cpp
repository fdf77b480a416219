/*
 * Runs a collection from its settings to an exit status. Collect checks the settings, starts
 * forwarding if asked, and calls CollectOne once per input, or once with an empty name when there
 * are none. CollectOne makes the source, opens the log, module, source and outputs in that order,
 * and then lets the module run on a session that joins them. The stop reason is shared by the
 * whole process: CollectOne reads it after the module returns, and Collect resets it between
 * inputs.
 */
#include "collect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "forward/forwarder.h"
#include "host_session.h"
#include "log_sink.h"
#include "module_loader.h"
#include "password.h"
#include "progress.h"
#include "sources/file_source.h"
#include "sources/serial_source.h"
#include "sources/tcp_client_link.h"
#include "sources/tcp_listen_source.h"
#include "stop_signal.h"
#include "store/sqlite_store.h"
#include "store/text_writers.h"

namespace smdr::host {

static int UsageFailure(const std::string& message) {
  fprintf(stderr, "smdr-host: %s\n", message.c_str());
  return kExitUsage;
}

// The caller owns the source returned. `link` is a second, borrowed pointer to that same object,
// set only for a connection the host makes itself, and it is valid no longer than the source.
static std::unique_ptr<Source> MakeSource(const CollectOptions& options, const std::string& input,
                                          TcpClientLink*& link) {
  link = nullptr;
  switch (options.source) {
    case SourceKind::kFile:
      return std::make_unique<FileSource>(input);
    case SourceKind::kSerial:
      return std::make_unique<SerialSource>(options.serialDevice, options.baud, options.readTimeoutMs);
    case SourceKind::kListen:
      return std::make_unique<TcpListenSource>(options.listenAddress, options.readTimeoutMs);
    case SourceKind::kConnect: {
      auto client = std::make_unique<TcpClientLink>(options.connectAddress, options.readTimeoutMs,
                                                    options.loginTimeoutMs);
      link = client.get();
      return client;
    }
    case SourceKind::kNone:
      return nullptr;
  }
  return nullptr;
}

// The two settings, checked to fit the module's 255 characters.
static bool ReadSettings(const CollectOptions& options, SessionSettings& settings, std::string& error) {
  if (options.layout.size() > kLongestSetting) {
    error = "--layout is " + std::to_string(options.layout.size()) + " characters long; the module takes at most " +
            std::to_string(kLongestSetting);
    return false;
  }
  settings.version = options.layout;
  // What the second setting holds depends on the source: a connection gets the PBX password from
  // its file, every other source gets the zero-strip text. For a connection zeroStrip is neither
  // checked nor used.
  if (options.source != SourceKind::kConnect) {
    if (options.zeroStrip.size() > kLongestSetting) {
      error = "--zero-strip is longer than " + std::to_string(kLongestSetting) + " characters";
      return false;
    }
    settings.parameter = options.zeroStrip;
    return true;
  }
  std::string warning;
  if (!ReadPbxPassword(options.passwordFile, settings.parameter, warning, error)) return false;
  if (!warning.empty()) fprintf(stderr, "smdr-host: warning: %s\n", warning.c_str());
  return true;
}

// `sinks` holds plain pointers to the writers that the other fields own, so a writer must not be
// replaced while it is listed. Their order is also the order of the final commits.
struct Outputs {
  std::unique_ptr<SqliteStore> db;
  std::unique_ptr<TextCallWriter> csv;
  std::unique_ptr<TextCallWriter> jsonl;
  std::vector<CallSink*> sinks;
};

// An output joins `sinks` only once it is open, so the session and the commits never meet one that
// failed. The first failure ends the opening and leaves its text in `error`.
static bool OpenOutputs(const CollectOptions& options, bool live, Outputs& outputs, std::string& error) {
  if (!options.noDb) {
    outputs.db = std::make_unique<SqliteStore>(options.dbPath, options.site, live, options.busyTimeoutMs);
    if (!outputs.db->Open()) {
      error = outputs.db->error();
      return false;
    }
    outputs.sinks.push_back(outputs.db.get());
  }
  auto openText = [&](const std::string& path, TextFormat format, std::unique_ptr<TextCallWriter>& writer) {
    // An output without a path was not asked for, which is no failure; it just stays out of
    // `sinks`.
    if (path.empty()) return true;
    writer = std::make_unique<TextCallWriter>(path, format, live);
    if (!writer->Open()) {
      error = writer->error();
      return false;
    }
    outputs.sinks.push_back(writer.get());
    return true;
  };
  return openText(options.csvPath, TextFormat::kCsv, outputs.csv) &&
         openText(options.jsonlPath, TextFormat::kJsonLines, outputs.jsonl);
}

// The smallest count is the number of calls every output has: with 120 in the database and 118 in
// the CSV file it is 118. Without outputs the starting maximum would remain, hence the 0.
static uint64_t StoredCalls(const Outputs& outputs) {
  uint64_t stored = UINT64_MAX;
  for (const CallSink* sink : outputs.sinks) stored = std::min(stored, sink->Committed());
  return outputs.sinks.empty() ? 0 : stored;
}

static int CollectOne(const CollectOptions& options, const SessionSettings& settings, const std::string& input) {
  std::string error;
  TcpClientLink* link = nullptr;
  // Made but not yet opened, because the log needs to know whether the source is live.
  std::unique_ptr<Source> source = MakeSource(options, input, link);
  if (!Log().Open(options.logPath, options.verbosity, source->Live(), error)) return UsageFailure(error);

  DriverModule module;
  const std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
  // Loaded before the source opens, so a module that cannot be loaded ends the run before any
  // input is touched.
  if (!module.Load(modulePath)) {
    fprintf(stderr, "smdr-host: %s\n", module.error().c_str());
    return kExitModule;
  }
  if (!source->Open(error)) {
    Log().Host(LogLevel::kError, error);
    return kExitSource;
  }
  Outputs outputs;
  if (!OpenOutputs(options, source->Live(), outputs, error)) {
    Log().Host(LogLevel::kError, error);
    return kExitRunFailed;
  }
  int rawFd = -1;
  if (!options.rawPath.empty()) {
    // Appending lets several inputs, each opening this file anew, follow one another in a single
    // capture.
    rawFd = open(options.rawPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (rawFd < 0) {
      Log().Host(LogLevel::kError, "cannot open the raw capture " + options.rawPath + ": " + strerror(errno));
      return kExitRunFailed;
    }
  }

  // Declared after all it is given, so it is destroyed before the source and the outputs.
  HostSession session(settings, *source, link, outputs.sinks, rawFd);
  Log().Host(LogLevel::kDetail, "module " + modulePath + ", source " + source->Name());
  Progress().Start(!options.noProgress && !source->Live(), source->TotalBytes());
  // The reading happens inside this call; what follows runs only once the module has returned.
  module.run()(&session.context());
  Progress().Clear();

  bool committed = true;
  // A failed commit does not end the loop: the other outputs still get theirs.
  for (CallSink* sink : outputs.sinks) {
    if (sink->Commit()) continue;
    committed = false;
    Log().Host(LogLevel::kError, sink->error());
  }
  if (rawFd >= 0) close(rawFd);

  const uint64_t handed = session.callsHandedOver();
  const uint64_t stored = StoredCalls(outputs);
  // A failure stop with a storage error is put down to storage, so that the source is not blamed
  // for it.
  const bool sourceFailed = CurrentStopReason() == StopReason::kFailure &&
                            session.storageError().empty();
  const bool failed = !committed || !session.storageError().empty() || sourceFailed;
  const std::string where = options.noDb ? "" : " in " + options.dbPath;
  // With a failed commit as well, the branch below reports instead, since it tells how many calls
  // are missing, such as "118 of 120".
  if (sourceFailed && committed) {
    Log().Host(LogLevel::kError, "the run stopped on a failure of its source: " +
                                     std::to_string(stored) + " calls stored" + where);
    Log().Flush();
    return kExitRunFailed;
  }
  if (failed) {
    Log().Host(LogLevel::kError, std::to_string(stored) + " of " + std::to_string(handed) +
                                     " calls stored" + where + "; the others were not stored");
    Log().Flush();
    return kExitRunFailed;
  }
  // A stop by signal is still a clean end and returns kExitClean.
  const char* why = CurrentStopReason() == StopReason::kSignal ? "stopped" : "input ended";
  Log().Host(LogLevel::kInfo, std::string(why) + ": " + std::to_string(stored) + " calls stored" + where);
  Log().Flush();
  return kExitClean;
}

int Collect(const CollectOptions& options) {
  SessionSettings settings;
  std::string error;
  if (!ReadSettings(options, settings, error)) return UsageFailure(error);
  InstallStopSignals();
  // --forward: a thread of its own sends what the run stores; leaving this
  // function stops it, after it has sent what PostgreSQL will take.
  Forwarder forwarder;
  if (!options.forwardConninfo.empty()) {
    forwarder.Start(options.dbPath, options.forwardConninfo, options.forwardPasswordFile, options.forwardSchema,
                    options.site);
  }
  // Sources other than a file take their address or device from the options and need no input
  // name.
  if (options.inputs.empty()) return CollectOne(options, settings, "");
  for (const std::string& input : options.inputs) {
    const int status = CollectOne(options, settings, input);
    // A signal leaves the status clean, so it is tested separately; otherwise the next input would
    // start after a stop.
    if (status != kExitClean || CurrentStopReason() == StopReason::kSignal) return status;
    ResetStopAfterEndOfInput();
  }
  return kExitClean;
}

}  // namespace smdr::host
