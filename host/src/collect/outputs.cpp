/*
 * Opens the database, spool and text files of a run, and words at its end what each of them took.
 * The unique_ptrs in Outputs own the writers, while `sinks` holds plain pointers to them in
 * opening order, which the closing counts follow. Left spools are replayed before the text writers
 * open, and the first failure ends the opening with its error text, leaving in place what was
 * opened before.
 */
#include "collect/outputs.h"

#include "session/log_sink.h"

namespace smdr::host {

static std::string SpoolBesideDatabase(const std::string& dbPath) { return dbPath + ".spool"; }

std::string SpoolPath(const CollectOptions& options) {
  if (options.spoolDir.empty()) return SpoolBesideDatabase(options.dbPath);
  // Only the file name is kept from the database path: "/data/calls.db" with the spool folder
  // "/spool" gives "/spool/calls.db.spool". A path without a slash is used whole.
  const size_t slash = options.dbPath.rfind('/');
  const std::string name = slash == std::string::npos ? options.dbPath : options.dbPath.substr(slash + 1);
  const bool endsInSlash = options.spoolDir.back() == '/';
  return options.spoolDir + (endsInSlash ? "" : "/") + name + ".spool";
}

// A spool left behind goes into the database first.
static bool ReplayLeftSpool(SqliteStore& db, CallSpool& spool, std::string& error) {
  if (!spool.Exists()) return true;
  uint64_t stored = 0, duplicates = 0;
  if (!db.ReplaySpool(spool, nullptr, stored, duplicates)) {
    error = db.error();
    return false;
  }
  Log().Host(LogLevel::kInfo, "replayed the spool " + spool.path() + ": " + std::to_string(stored) +
                                  " calls stored, " + std::to_string(duplicates) + " already there");
  return true;
}

bool OpenOutputs(const CollectOptions& options, bool live, StoredCallObserver* observer, Outputs& outputs,
                 std::string& error) {
  if (!options.noDb) {
    outputs.db = std::make_unique<SqliteStore>(options.dbPath, options.site, live, options.busyTimeoutMs);
    outputs.db->SetObserver(observer);
    if (!outputs.db->Open()) {
      error = outputs.db->error();
      return false;
    }
    outputs.sinks.push_back(outputs.db.get());
    // A spool left behind by an outage goes in first; also one beside the
    // database from a run before --spool named another folder.
    if (!options.spoolDir.empty()) {
      CallSpool beside(SpoolBesideDatabase(options.dbPath));
      if (!ReplayLeftSpool(*outputs.db, beside, error)) return false;
    }
    outputs.spool = std::make_unique<CallSpool>(SpoolPath(options));
    if (!ReplayLeftSpool(*outputs.db, *outputs.spool, error)) return false;
  }
  // An empty path counts as success and leaves the writer null; a writer joins `sinks` only once
  // it is open.
  auto openText = [&](const std::string& path, TextFormat format, std::unique_ptr<TextCallWriter>& writer) {
    if (path.empty()) return true;
    writer = std::make_unique<TextCallWriter>(path, format, live);
    if (!writer->Open()) {
      error = writer->error();
      return false;
    }
    outputs.sinks.push_back(writer.get());
    return true;
  };
  // The && stops at a failed CSV, so the JSON lines output is then not opened.
  return openText(options.csvPath, TextFormat::kCsv, outputs.csv) &&
         openText(options.jsonlPath, TextFormat::kJsonLines, outputs.jsonl);
}

std::string OutputCounts(const Outputs& outputs) {
  std::string text;
  for (const CallSink* sink : outputs.sinks) {
    if (!text.empty()) text += ", ";
    const std::string_view where = sink->Describe();
    text += std::to_string(sink->Committed()) + " in " + (where == "-" ? "standard output" : std::string(where));
    // With 9 calls committed and 3 spooled this gives "9 in calls.db and 3 in its spool
    // calls.db.spool (the next start moves them in)". The `continue` keeps " (failed)" off, as the
    // bracket already tells of a database error.
    if (sink == outputs.db.get() && outputs.callsInSpool > 0) {
      text += " and " + std::to_string(outputs.callsInSpool) + " in its spool " + outputs.spool->path() + " (" +
              (sink->error().empty() ? "" : "the database failed; ") + "the next start moves them in)";
      continue;
    }
    if (!sink->error().empty()) text += " (failed)";
  }
  return text;
}

bool ReaderClosedOutput(const Outputs& outputs) {
  for (const CallSink* sink : outputs.sinks) {
    if (sink->ClosedByReader()) return true;
  }
  return false;
}
}  // namespace smdr::host
