// What a collecting run writes the calls to: the database and its spool,
// CSV and JSON lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "collect/options.h"
#include "store/call_row.h"
#include "store/call_spool.h"
#include "store/sqlite_store.h"
#include "store/stored_call_observer.h"
#include "store/text_writers.h"

namespace smdr::host {

struct Outputs {
  std::unique_ptr<SqliteStore> db;
  std::unique_ptr<CallSpool> spool;
  std::unique_ptr<TextCallWriter> csv;
  std::unique_ptr<TextCallWriter> jsonl;
  std::vector<CallSink*> sinks;
  // Of the calls the run stored, those in the spool at its end.
  uint64_t callsInSpool = 0;
};

// Where a live source's spool is: in --spool DIR, named after the database
// (DIR/calls.db.spool), or beside the database.
std::string SpoolPath(const CollectOptions& options);
// Opens each output asked for; a spool left behind goes into the database first.
bool OpenOutputs(const CollectOptions& options, bool live, StoredCallObserver* observer, Outputs& outputs,
                 std::string& error);
// "12 in calls.db, 12 in standard output" for the run's last line; the
// database's count is split in what it holds and what waits in its spool.
std::string OutputCounts(const Outputs& outputs);
bool ReaderClosedOutput(const Outputs& outputs);

}  // namespace smdr::host
