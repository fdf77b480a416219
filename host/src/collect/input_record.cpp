#include "collect/input_record.h"

#include "collect/counts_text.h"
#include "detect/detector.h"
#include "session/log_sink.h"
#include "store/sqlite_store.h"

namespace smdr::host {

bool InputRecord::Begin(const std::string& sourceName, std::optional<uint64_t> fileSize, bool isFile,
                        std::optional<LedgerPosition> unread) {
  session_.tally() = InputTally{};
  if (isFile) session_.tally().digest = std::make_unique<Sha256>();
  name_ = sourceName;
  open_ = true;
  session_.NoteInputOpen(true);
  if (store_ == nullptr) return true;
  ImportStart start{options_.site, sourceName, layout_, fileSize, "", std::move(unread)};
  return store_->BeginInput(start, &session_.tally().counts);
}

bool InputRecord::End(ImportStatus status, const std::string& error, bool quiet) {
  if (!open_) return true;
  open_ = false;
  InputTally& tally = session_.tally();
  session_.SettleLines();
  session_.NoteFollowPosition();
  // Calls the database lost are no sign of a wrong layout.
  const std::string noCall =
      quiet || (store_ != nullptr && !store_->error().empty()) ? std::string() : NoCallText(tally);
  readNoCall_ = !noCall.empty();
  // An import that read no call did not do its job: its row says failed,
  // and no later import of the file is told it was imported already.
  const bool import = options_.source == SourceKind::kFile;
  std::string why = error;
  if (readNoCall_ && import && status == ImportStatus::kComplete) {
    status = ImportStatus::kFailed;
    why = noCall;
  }
  ImportEnd end{status, why, tally.digest ? tally.digest->HexDigest() : ""};
  // The ledger says so too: the summary line is gone with the log.
  if (end.error.empty() && tally.counts.callsLost > 0) {
    end.error = Plural(tally.counts.callsLost, "call", "calls") +
                " lost: neither the database nor the spool took them, and memory held as many as it keeps";
  }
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
  std::string line = name_ + ": " + CountsText(tally.counts, tally.spooled, options_.dbPath + ".spool");
  if (detected_) line += "; layout " + layout_ + " (detected)";
  if (tally.lastLineUnended) line += "; the last line had no line end (stored as if it had)";
  if (!earlier.empty()) {
    line += "; already imported on " + earlier + "; " + Plural(tally.counts.callsStored, "new call", "new calls");
  }
  if (status == ImportStatus::kInterrupted) line += "; interrupted";
  if (status == ImportStatus::kFailed) line += "; failed";
  if (!quiet) Log().Summary(line);
  if (readNoCall_) Log().Host(import ? LogLevel::kError : LogLevel::kWarning, name_ + ": " + noCall);
  total_.Add(tally.counts);
  session_.NoteInputOpen(false);
  return recorded;
}

std::string InputRecord::NoCallText(const InputTally& tally) const {
  const ImportCounts& counts = tally.counts;
  // Lines kept as "not a call" are no sign of the layout being right.
  if (counts.linesRead == 0 || counts.callsStored > 0 || counts.duplicatesSkipped > 0 ||
      counts.CallsRefused() > 0) {
    return "";
  }
  // Blank lines hold no call in any layout: such a file is as good as empty.
  if (tally.head.find_first_not_of(" \t\r\n") == std::string::npos) return "";
  const Verdict verdict = DetectAmong(layouts_, tally.head);
  const std::optional<std::string> chosen = ChosenLayout(verdict);
  // A live session that ends before its first call (a stop right after a
  // login, a PBX's greeting) holds lines of no layout: nothing is wrong.
  const bool import = options_.source == SourceKind::kFile;
  if (!import && !chosen) return "";
  std::string text = "no call in " + Plural(counts.linesRead, "line", "lines") + " read as " + layout_ +
                     "; detection would choose " + DescribeVerdict(verdict) + " (see smdr-host detect)";
  if (import && chosen && *chosen != layout_) {
    text += "; import it again with --layout \"" + *chosen + "\"";
  }
  return text;
}

}  // namespace smdr::host
