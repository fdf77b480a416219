// Serves the module's slots: settings, reads from the source, the stop
// question, the link slots of the network link, log lines and calls.
// The slots are in host_session.cpp, the input the module reads and where it
// stands in session_input.cpp, and what becomes of each call (priced,
// checked, written or spooled) in call_handover.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smdr/driver_abi.h"
#include "sources/source.h"
#include "sources/tcp_client_link.h"
#include "store/file_digest.h"
#include "store/call_row.h"
#include "store/import_ledger.h"

namespace smdr::host {

struct SessionSettings {
  std::string version;    // the version setting
  std::string parameter;  // zero-strip count, or the password on the network link
};

namespace accounting {
class Rater;
}
namespace health {
class LiveCounts;
}
class SqliteStore;
class WriteBehind;
class CallSpool;
class FollowSource;

// What one input came to: the ledger's counts, and what its summary says.
struct InputTally {
  ImportCounts counts;
  bool lastLineUnended = false;
  // The first bytes of the input, for naming the layout of an input that
  // gave no call.
  std::string head;
  std::unique_ptr<Sha256> digest;  // files only
};

class HostSession {
 public:
  // `link` is the source itself on a network link, else null.
  // `store`, when given, is one of the sinks: the one that decides whether a
  // call is new and keeps the ledger and the rejected lines.
  HostSession(SessionSettings settings, Source& source, TcpClientLink* link,
              std::vector<CallSink*> sinks, SqliteStore* store, int rawFd);
  ~HostSession();

  // Live sources: calls the database cannot take go to this spool.
  void UseSpool(CallSpool* spool) { spool_ = spool; }
  // A followed file: the ledger keeps where it stands, for a restart. A
  // restarted run reads the bytes before that place again first (see
  // FollowSource::EarlierBytes).
  void Follow(FollowSource* follow);
  // The module is in the part of the input an earlier run has read: its
  // calls and lines are counted as that run's, neither stored nor shown.
  bool ReadingEarlierPart() const;
  void NoteEarlierLine(const char* text);
  void NoteFollowPosition();
  // Counts what the module has read of the chunk in hand; before the counts
  // of an input are final.
  void KeepDelivered();
  // Prices each call before it is written; the rater outlives the session.
  void PriceWith(const accounting::Rater* rater, int64_t tariffId) {
    rater_ = rater;
    tariffId_ = tariffId;
  }
  // Every call stored, duplicates too.
  void KeepDuplicates() { keepDuplicates_ = true; }
  InputTally& tally() { return tally_; }
  // The counts so far go to `live` as the module reads, added to
  // `finished` (the inputs before this one), for /metrics to read.
  void PublishCountsTo(health::LiveCounts* live, const ImportCounts* finished) {
    live_ = live;
    finished_ = finished;
  }
  // Called when a source with connections starts a new one, before its
  // first byte reaches the module.
  void OnNewConnection(std::function<void()> handler) { onNewConnection_ = std::move(handler); }
  // A line the module logged: rejected calls are counted and kept.
  void NoteModuleLine(const char* text);

  const HostContext& context() const { return context_; }

  uint64_t callsHandedOver() const { return callsHandedOver_; }
  uint64_t bytesRead() const { return bytesRead_; }
  // The bytes of the source, counted from the first, up to and including the
  // last line end the module has read, or the end of a part line it dropped
  // when the source broke off. A line the module has only begun is not
  // counted: a run that resumes at this count loses and repeats nothing.
  uint64_t BytesThroughLastLineEnd() const;
  // The first storage failure, empty when there was none.
  const std::string& storageError() const { return storageError_; }

  // Forgets bytes read ahead from a connection that has since been closed.
  void ForgetClosedConnection();

  // The login's prompts are no call line: after a login a quiet link gives
  // the module its pass boundary again.
  void NoteLoggedIn() { lastByte_ = '\n'; }

  // Commits every output; false (and the run stopping) when that failed.
  bool CommitPending();
  // Waits for the calls handed to the database's thread, if any, and ends
  // it; false (and the run stopping) when the database failed.
  bool FinishWrites();

  // Called by the slot when the buffered chunk is used up.
  int32_t Refill(char* ch);
  void Store(const DateTimeValue* callDate, const DateTimeValue* callStart,
             const DateTimeSpan* duration, const char* extension, int32_t pulses,
             int32_t callKind, int32_t reserved1, int32_t reserved2, const char* dialedNumber);

  // The per-byte path: the chunk in hand, or a refill.
  const unsigned char* next_ = nullptr;
  const unsigned char* end_ = nullptr;

  SessionSettings settings_;
  TcpClientLink* link_;

 private:
  int32_t DeliverFrom(const unsigned char* begin, size_t count, char* ch);
  bool MidLine() const;
  void NoteBytes(const unsigned char* bytes, size_t count);
  void CountLines(const unsigned char* bytes, size_t count);
  std::string LastCompleteLine() const;
  bool StoreFailed(const std::string& error);
  bool Spool(const CallRow& row, const std::string& why, uint32_t occurrence);
  bool DatabaseBack();
  void PublishCounts();
  bool WritingBehind();
  bool DrainWrites();
  void LogSkipped();

  HostContext context_{};
  Source& source_;
  std::vector<CallSink*> sinks_;
  SqliteStore* store_;
  // A file read into the database alone: the database's work goes on a
  // thread of its own. Decided at the first call or rejected line.
  std::unique_ptr<WriteBehind> writeBehind_;
  bool behindDecided_ = false;
  CallSpool* spool_ = nullptr;
  FollowSource* follow_ = nullptr;
  uint64_t earlierBytes_ = 0;
  const accounting::Rater* rater_ = nullptr;
  int64_t tariffId_ = 0;
  bool spooling_ = false;
  int64_t retryAtMs_ = 0;
  int retryDelayMs_ = 0;
  bool keepDuplicates_ = false;
  InputTally tally_;
  health::LiveCounts* live_ = nullptr;
  const ImportCounts* finished_ = nullptr;
  std::function<void()> onNewConnection_;
  uint64_t connection_ = UINT64_MAX;
  bool lastWasCr_ = false;  // a CR ended the last chunk: a LF next is the same line end
  // The bytes handed to the module before the chunk in hand (the last few
  // KB), so that a rejected line can be found whole.
  std::string delivered_;
  int rawFd_;
  std::string sourceName_;
  std::vector<unsigned char> buffer_;
  const unsigned char* chunkBegin_ = nullptr;  // the chunk next_ walks through
  uint64_t chunkStart_ = 0;                    // bytesRead_ before that chunk
  uint64_t lineEndBeforeChunk_ = 0;            // BytesThroughLastLineEnd() then
  unsigned char lastByte_ = '\n';  // the last byte handed to the module
  bool inputEnded_ = false;
  uint64_t bytesRead_ = 0;
  uint64_t callsHandedOver_ = 0;
  std::string storageError_;
  unsigned linkGeneration_ = 0;
};

}  // namespace smdr::host
