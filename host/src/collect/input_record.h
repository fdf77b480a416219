// One input's ledger row and summary line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "collect/options.h"
#include "detect/detector.h"
#include "session/host_session.h"
#include "session/module_loader.h"
#include "store/import_ledger.h"

namespace smdr::host {

class SqliteStore;

class InputRecord {
 public:
  // `layouts`: what detection would choose among, for the warning of an
  // input that gave no call; `layout` the name of the layout read with.
  InputRecord(const CollectOptions& options, SqliteStore* store, HostSession& session, ImportCounts& total,
              std::vector<DetectCandidate> layouts, std::string layout, bool detected)
      : options_(options),
        store_(store),
        session_(session),
        total_(total),
        layouts_(std::move(layouts)),
        layout_(std::move(layout)),
        detected_(detected) {}

  // `unread`: a followed file's bytes that could not be read before this input.
  bool Begin(const std::string& sourceName, std::optional<uint64_t> fileSize, bool isFile,
             std::optional<LedgerPosition> unread = std::nullopt);
  // Ends the row; false when the database could not take it.
  bool End(ImportStatus status, const std::string& error, bool quiet = false);
  // The input ended had lines (not only blank ones) and not one call: the
  // layout is likely not the PBX's. An import says so as an error, its row
  // is failed and its run ends with exit status 1; a live source warns.
  bool ReadNoCall() const { return readNoCall_; }

 private:
  // What is said of such an input, or empty.
  std::string NoCallText(const InputTally& tally) const;

  const CollectOptions& options_;
  SqliteStore* store_;
  HostSession& session_;
  ImportCounts& total_;
  std::vector<DetectCandidate> layouts_;
  std::string layout_;
  bool detected_;
  std::string name_;
  bool open_ = false;
  bool readNoCall_ = false;
};

}  // namespace smdr::host
