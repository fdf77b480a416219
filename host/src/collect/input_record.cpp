#include "collect/input_record.h"

#include "collect/counts_text.h"
#include "detect/detector.h"
#include "session/log_sink.h"
#include "store/sqlite_store.h"

namespace smdr::host {

bool InputRecord::Begin(const std::string& sourceName, std::optional<uint64_t> fileSize, bool isFile) {
  session_.tally() = InputTally{};
  if (isFile) session_.tally().digest = std::make_unique<Sha256>();
  name_ = sourceName;
  open_ = true;
  if (store_ == nullptr) return true;
  ImportStart start{options_.site, sourceName, layout_, fileSize, ""};
  return store_->BeginInput(start, &session_.tally().counts);
}

bool InputRecord::End(ImportStatus status, const std::string& error, bool quiet) {
  if (!open_) return true;
  open_ = false;
  InputTally& tally = session_.tally();
  session_.KeepDelivered();
  session_.NoteFollowPosition();
  ImportEnd end{status, error, tally.digest ? tally.digest->HexDigest() : ""};
  bool recorded = true;
  std::string earlier;
  if (store_ != nullptr) {
    recorded = store_->FinishInput(end);
    if (!end.fileSha256.empty()) {
      if (auto when = EarlierCompleteImport(store_->handle(), end.fileSha256, store_->importId(),
                                            store_->unfinishedAtStart())) {
        earlier = *when;
      }
    }
  }
  std::string line = name_ + ": " + CountsText(tally.counts);
  if (detected_) line += "; layout " + layout_ + " (detected)";
  if (tally.lastLineUnended) line += "; the last line had no line end (stored as if it had)";
  if (!earlier.empty()) {
    line += "; already imported on " + earlier + "; " + Plural(tally.counts.callsStored, "new call", "new calls");
  }
  if (status == ImportStatus::kInterrupted) line += "; interrupted";
  if (status == ImportStatus::kFailed) line += "; failed";
  if (!quiet) Log().Summary(line);
  // Calls the database lost are no sign of a wrong layout.
  if (!quiet && (store_ == nullptr || store_->error().empty())) WarnWhenNothingRead(tally);
  total_.Add(tally.counts);
  return recorded;
}

void InputRecord::WarnWhenNothingRead(const InputTally& tally) const {
  const ImportCounts& counts = tally.counts;
  if (counts.linesRead == 0 || counts.callsStored > 0 || counts.duplicatesSkipped > 0 || counts.Rejected() > 0) {
    return;
  }
  const Verdict verdict = DetectAmong(layouts_, tally.head);
  Log().Host(LogLevel::kWarning, name_ + ": no call in " + std::to_string(counts.linesRead) +
                                     " lines read as " + layout_ + "; detection would choose " +
                                     DescribeVerdict(verdict) + " (see smdr-host detect)");
}

}  // namespace smdr::host
