// The import ledger: one row per input (a file, a stdin run, a serial run, a
// TCP connection, a logged-in session), with what became of every line.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

class Statement;

// The module's refusals of a call line, then the host's own: a line with
// digits that the module passed over without a word (no call of the layout).
enum class RejectReason { kDate, kTime, kDuration, kNoPulses, kNotACall };
inline constexpr int kRejectReasons = 5;
const char* RejectReasonName(RejectReason reason);
// The text kept with a line of kNotACall, where the module's log line is
// kept with a refused call.
inline constexpr char kNotACallText[] = "not a call line";

struct ImportCounts {
  uint64_t linesRead = 0;
  uint64_t callsStored = 0;
  uint64_t duplicatesSkipped = 0;
  uint64_t rejected[kRejectReasons] = {};
  // Calls of a live source that neither the database nor the spool took
  // and that could not be kept in memory either (a full disk); the ledger
  // row's error names them.
  uint64_t callsLost = 0;
  uint64_t Rejected() const;
  // The call lines the module refused, without the lines that were no call.
  uint64_t CallsRefused() const { return Rejected() - rejected[static_cast<int>(RejectReason::kNotACall)]; }
  void Add(const ImportCounts& other);
};

// Where a followed file stands: its identity ("dev:inode:btime") and the offset
// after its last complete line.
struct LedgerPosition {
  std::string fileIdentity;
  uint64_t offset = 0;
};

struct ImportStart {
  std::string site;
  std::string source;
  std::string layout;
  std::optional<uint64_t> fileSize;
  std::string fileIdentity;  // "dev:inode:btime" of a followed file
  // A followed file that the input could not begin where the last run
  // stopped: that run's file, and the offset from which its bytes were
  // not read (the file was gone when this input began).
  std::optional<LedgerPosition> unread;
};

enum class ImportStatus { kComplete, kInterrupted, kFailed };

struct ImportEnd {
  ImportStatus status = ImportStatus::kComplete;
  std::string error;
  std::string fileSha256;  // files only
};

// Each returns false with `error` set when the database refused.
// The row starts as interrupted: a run that is killed leaves it so.
bool BeginImport(sqlite3* db, const ImportStart& start, int64_t& id, std::string& error);
bool UpdateImportCounts(sqlite3* db, int64_t id, const ImportCounts& counts,
                        const std::optional<LedgerPosition>& position, std::string& error);
bool FinishImport(sqlite3* db, int64_t id, const ImportCounts& counts, const ImportEnd& end, std::string& error);

// When a complete import of a file with this SHA-256 had finished before
// `id` began: its finish time (UTC). `unfinished` are the imports before
// `id` that had not finished when it began (running beside it, or killed).
std::optional<std::string> EarlierCompleteImport(sqlite3* db, std::string_view sha256, int64_t id,
                                                 const std::vector<int64_t>& unfinished);
// The imports before `id` without a finish time, in the order of their ids.
bool UnfinishedImports(sqlite3* db, int64_t id, std::vector<int64_t>& ids, std::string& error);

// Where the last run that followed `source` stopped.
std::optional<LedgerPosition> LastFollowPosition(sqlite3* db, std::string_view site, std::string_view source);

// The inputs that began after bytes they could not read (ImportStart::unread).
struct UnreadInputs {
  int64_t count = 0;
  // The latest of them.
  std::string source;
  std::string startedAt;  // UTC
  LedgerPosition unread;
};
bool ReadUnreadInputs(sqlite3* db, UnreadInputs& inputs, std::string& error);

struct RejectedLine {
  std::string_view source;
  const char* receivedAt;  // UTC
  RejectReason reason;
  std::string_view logText;  // UTF-8
  std::string_view line;     // bytes as handed to the module
  int64_t importId;
};
// The insert InsertRejected steps; a store that writes many keeps one
// prepared (Statement::Use::kKept) and passes it in.
extern const char kInsertRejected[];
bool InsertRejected(sqlite3* db, Statement& insert, std::string_view site, const RejectedLine& rejected,
                    std::string& error);

}  // namespace smdr::host
