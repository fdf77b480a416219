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

#include "session/dropped_lines.h"
#include "session/module_line_english.h"
#include "smdr/driver_abi.h"
#include "sources/source.h"
#include "sources/tcp_client_link.h"
#include "store/file_digest.h"
#include "store/held_calls.h"
#include "store/call_row.h"
#include "store/import_ledger.h"

namespace smdr::host {

struct SessionSettings {
  std::string version;    // the version setting
  std::string parameter;  // zero-strip count, or the password on the network link
  // The described-layouts module runs (the version setting is a description
  // file's path): its call kinds are directions, its reserved1 the PBX's
  // cost, and it writes a call's further fields in a line of their own.
  bool described = false;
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
class DiskWatch;
class FollowSource;
class RawCapture;

// What one input came to: the ledger's counts, and what its summary says.
struct InputTally {
  ImportCounts counts;
  bool lastLineUnended = false;
  // Of the calls stored, those in the spool now, waiting for the database.
  uint64_t spooled = 0;
  // The first bytes of the input, for naming the layout of an input that
  // gave no call.
  std::string head;
  std::unique_ptr<Sha256> digest;  // files only
};

class HostSession {
 public:
  // `link` is the source itself on a network link, else null.
  // `store`, when given, is one of the sinks: the one that decides whether a
  // call is new and keeps the ledger and the rejected lines. `raw`, when
  // given, takes every byte read (not the login dialogue).
  HostSession(SessionSettings settings, Source& source, TcpClientLink* link,
              std::vector<CallSink*> sinks, SqliteStore* store, RawCapture* raw);
  ~HostSession();

  // Live sources: calls the database cannot take go to this spool, and
  // where the spool takes none either, into memory (HeldCalls).
  void UseSpool(CallSpool* spool) { spool_ = spool; }
  // Told when a write was refused on a full disk and when the database
  // takes writes again; outlives the session.
  void WatchDisk(DiskWatch* watch) { diskWatch_ = watch; }
  // At the end of the run: the calls still in memory go to the database or
  // the spool if either takes them now; the rest are lost, each named in
  // the log and counted.
  void SettleHeldCalls();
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
  // The same, and every line the module has framed is settled: a line it
  // passed over without a word is kept with the rejected lines. Once the
  // module has returned, or its input is over.
  void SettleLines();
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
  // Between inputs (a connection that ended, before the next one begins)
  // the tally is already in `finished` and counts no more on its own.
  void NoteInputOpen(bool open) {
    inputOpen_ = open;
    PublishCounts();
  }
  // Called when a source with connections starts a new one, before its
  // first byte reaches the module.
  void OnNewConnection(std::function<void()> handler) { onNewConnection_ = std::move(handler); }
  // Called when a connection has ended, after the module has read all of
  // it; `inOrder` when the other side closed it rather than it failing.
  void OnConnectionEnd(std::function<void(bool inOrder)> handler) { onConnectionEnd_ = std::move(handler); }
  // A line the module logged: rejected calls are counted and kept.
  void NoteModuleLine(const char* text, ModuleLineKind kind);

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

  // The login's prompts are no call line and no line of the input: after a
  // login a quiet link gives the module its pass boundary again, and lines
  // are counted from here.
  void NoteLoggedIn();

  // The calls of this session in the spool now, waiting for the database.
  uint64_t callsInSpool() const { return callsInSpool_; }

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
  // KeepDelivered, with the lines of what was read counted or not (the
  // login dialogue's are not).
  void TakeDelivered(bool countLines);
  bool InLoginDialogue() const;
  void CountLines(const unsigned char* bytes, size_t count);
  std::string LastCompleteLine() const;
  bool StoreFailed(const std::string& error);
  void Spool(const CallRow& row, const std::string& why, uint32_t occurrence);
  void Hold(const CallRow& row, uint32_t occurrence);
  bool MoveHeldToSpool();
  bool DatabaseBack();
  void PublishCounts();
  bool WritingBehind();
  bool DrainWrites();
  void LogSkipped();
  void KeepRejected(const RejectedLine& rejected);
  void SettleDroppedLines(bool all);
  void KeepNotACallLine(const DroppedLines::Line& line);

  HostContext context_{};
  Source& source_;
  std::vector<CallSink*> sinks_;
  SqliteStore* store_;
  // A file read into the database alone: the database's work goes on a
  // thread of its own. Decided at the first call or rejected line.
  std::unique_ptr<WriteBehind> writeBehind_;
  bool behindDecided_ = false;
  CallSpool* spool_ = nullptr;
  HeldCalls held_;
  bool holdingSaid_ = false;  // the log has said that calls wait in memory
  DiskWatch* diskWatch_ = nullptr;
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
  bool inputOpen_ = true;
  std::function<void()> onNewConnection_;
  std::function<void(bool)> onConnectionEnd_;
  uint64_t callsInSpool_ = 0;
  uint64_t connection_ = UINT64_MAX;
  bool lastWasCr_ = false;  // a CR ended the last chunk: a LF next is the same line end
  // The lines the module framed, to find those it passed over; fed from
  // chunks that carry SMDR output (not a login dialogue, not bytes of a
  // connection since closed).
  DroppedLines dropped_;
  bool feedChunk_ = true;
  bool lastReadFailed_ = false;
  // The bytes handed to the module before the chunk in hand (the last few
  // KB), so that a rejected line can be found whole.
  std::string delivered_;
  RawCapture* raw_;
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
  // The further fields of the next call, from the line the described-layouts
  // module writes right before the call's own.
  std::string nextTrunk_;
  std::string nextCaller_;
  std::string nextAccount_;
};

}  // namespace smdr::host
