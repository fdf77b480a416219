// The session's input: the chunk the module reads from, the lines it has
// read and the bytes through the last line end, which a followed file
// resumes after.
#include "session/host_session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "health/heartbeat.h"
#include "health/live_counts.h"
#include "health/test_hang.h"
#include "session/log_sink.h"
#include "session/progress.h"
#include "session/raw_capture.h"
#include "session/stop_signal.h"
#include "sources/follow_source.h"
#include "store/sqlite_store.h"

namespace smdr::host {

// Fed to the module at the end of the input when the last line has no line
// end, so that this line is framed too.
static const unsigned char kClosingLineEnd[] = {'\r', '\n'};

void HostSession::ForgetClosedConnection() {
  if (link_->connectionGeneration() == linkGeneration_) return;
  linkGeneration_ = link_->connectionGeneration();
  // What the module read of the chunk is its own; the rest never reaches it.
  KeepDelivered();
  feedChunk_ = false;
  dropped_.Forget();
  next_ = end_;
  lastByte_ = '\n';
}

static bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

bool HostSession::MidLine() const { return !IsLineEnd(lastByte_); }

uint64_t HostSession::BytesThroughLastLineEnd() const {
  for (const unsigned char* read = next_; read != chunkBegin_; --read) {
    // The closing line end, past the input's last byte, finishes its line there.
    if (IsLineEnd(read[-1])) {
      return std::min(chunkStart_ + static_cast<uint64_t>(read - chunkBegin_), bytesRead_);
    }
  }
  return lineEndBeforeChunk_;
}

int32_t HostSession::DeliverFrom(const unsigned char* begin, size_t count, char* ch) {
  chunkBegin_ = begin;
  next_ = begin;
  end_ = begin + count;
  lastByte_ = end_[-1];
  *ch = static_cast<char>(*next_++);
  return SMDR_IO_OK;
}

// A failed read ends the module's pass, and the module drops a partly framed
// line with it. So a quiet line gives a pass boundary only between lines;
// in the middle of a line the host waits on.
int32_t HostSession::Refill(char* ch) {
  // The chunk in hand is used up; the next one may overwrite it.
  lineEndBeforeChunk_ = BytesThroughLastLineEnd();
  KeepDelivered();
  SettleDroppedLines(false);
  lastReadFailed_ = true;  // until a read below delivers
  // The module has read the chunk: a step of the reading is done.
  PublishCounts();
  health::Progress();
  for (;;) {
    if (StopRequested()) return SMDR_IO_STOP;
    if (inputEnded_) {
      RequestStop(StopReason::kEndOfInput);
      return SMDR_IO_STOP;
    }
    // A feed through a pipe may pause for long: what came so far is stored.
    if (!source_.Live() && !source_.InputReady() && !CommitPending()) return SMDR_IO_STOP;
    size_t got = 0;
    const FillResult result = source_.Fill(buffer_.data(), buffer_.size(), got);
    switch (result) {
      case FillResult::kData:
        health::HangHereIfTested(health::Beat::kReading);
        if (source_.HasConnections() && source_.ConnectionNumber() != connection_) {
          connection_ = source_.ConnectionNumber();
          if (onNewConnection_) onNewConnection_();
        }
        if (!InLoginDialogue()) NoteBytes(buffer_.data(), got);
        chunkStart_ = bytesRead_;
        bytesRead_ += got;
        lastReadFailed_ = false;
        // The login dialogue is no SMDR output, and a PBX that echoes
        // would put the password into the capture.
        feedChunk_ = !InLoginDialogue();
        if (raw_ != nullptr && feedChunk_) raw_->Append(buffer_.data(), got);
        Progress().Update(bytesRead_, callsHandedOver_);
        return DeliverFrom(buffer_.data(), got, ch);
      case FillResult::kQuiet:
        if (spooling_) DatabaseBack();
        if (MidLine()) continue;
        return 1;
      case FillResult::kBroken:
        // The module forgets the partial line as well, for good.
        lastByte_ = '\n';
        dropped_.Forget();
        lineEndBeforeChunk_ = bytesRead_;
        chunkBegin_ = next_ = end_;
        // The module has read all the connection had: its input ends here.
        if (source_.HasConnections() && onConnectionEnd_) onConnectionEnd_(source_.ClosedInOrder());
        return 1;
      case FillResult::kStopped:
        return SMDR_IO_STOP;
      case FillResult::kEndOfInput:
        inputEnded_ = true;
        if (MidLine() && bytesRead_ > 0) {
          tally_.lastLineUnended = true;
          ++tally_.counts.linesRead;
          KeepDelivered();
          chunkStart_ = bytesRead_;
          lastReadFailed_ = false;
          feedChunk_ = true;
          return DeliverFrom(kClosingLineEnd, sizeof kClosingLineEnd, ch);
        }
        RequestStop(StopReason::kEndOfInput);
        return SMDR_IO_STOP;
    }
    return 1;
  }
}

// Line ends as the module frames them: LF, CR, or CR LF as one.
inline constexpr size_t kHeadBytes = 256 * 1024;

void HostSession::NoteBytes(const unsigned char* bytes, size_t count) {
  if (tally_.digest) tally_.digest->Update(bytes, count);
  if (tally_.head.size() < kHeadBytes && tally_.counts.callsStored == 0) {
    tally_.head.append(reinterpret_cast<const char*>(bytes), std::min(count, kHeadBytes - tally_.head.size()));
  }
}

// Lines are counted as the module reads them, so that an input stopped
// half way counts what it read.
void HostSession::CountLines(const unsigned char* bytes, size_t count) {
  uint64_t lines = 0;
  bool afterCr = lastWasCr_;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    if (c == '\n') {
      lines += !afterCr;
      afterCr = false;
    } else {
      lines += c == '\r';
      afterCr = c == '\r';
    }
  }
  lastWasCr_ = afterCr;
  tally_.counts.linesRead += lines;
}

// Only the last few lines are ever needed; the module frames at most 1024
// bytes a line.
inline constexpr size_t kDeliveredKept = 4096;

bool HostSession::InLoginDialogue() const { return link_ != nullptr && link_->AwaitingLogin(); }

void HostSession::NoteLoggedIn() {
  // The link is logged in already: what the module has read so far was the dialogue.
  TakeDelivered(false);
  lastWasCr_ = false;
  lastByte_ = '\n';
  dropped_.Forget();
}

void HostSession::KeepDelivered() { TakeDelivered(!InLoginDialogue()); }

void HostSession::TakeDelivered(bool countLines) {
  if (chunkBegin_ == nullptr || next_ == chunkBegin_) return;
  // The closing line end is the host's, not the input's.
  const size_t count = static_cast<size_t>(next_ - chunkBegin_);
  if (chunkBegin_ != kClosingLineEnd && countLines) {
    // The lines an earlier run has read are its own.
    const size_t earlier = chunkStart_ < earlierBytes_ ? std::min<uint64_t>(count, earlierBytes_ - chunkStart_) : 0;
    const uint64_t linesBefore = tally_.counts.linesRead;
    CountLines(chunkBegin_, earlier);
    tally_.counts.linesRead = linesBefore;
    CountLines(chunkBegin_ + earlier, count - earlier);
  }
  if (feedChunk_) dropped_.Feed(chunkBegin_, count, chunkStart_);
  // Only the tail can hold a line the module is about to refuse.
  const size_t kept = std::min(count, kDeliveredKept);
  delivered_.append(reinterpret_cast<const char*>(next_ - kept), kept);
  chunkStart_ += count;
  chunkBegin_ = next_;
  if (delivered_.size() > 2 * kDeliveredKept) delivered_.erase(0, delivered_.size() - kDeliveredKept);
}


// The line the module has just framed. It may have read one byte of the
// next line ahead (after a lone CR), and that byte is no part of it.
std::string HostSession::LastCompleteLine() const {
  std::string recent = delivered_.substr(delivered_.size() > kDeliveredKept ? delivered_.size() - kDeliveredKept : 0);
  if (chunkBegin_ != nullptr) recent.append(reinterpret_cast<const char*>(chunkBegin_), next_ - chunkBegin_);
  size_t end = recent.size();
  while (end > 0 && !IsLineEnd(recent[end - 1])) --end;
  while (end > 0 && IsLineEnd(recent[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !IsLineEnd(recent[begin - 1])) --begin;
  return recent.substr(begin, end - begin);
}

void HostSession::SettleLines() {
  KeepDelivered();
  SettleDroppedLines(true);
}

void HostSession::PublishCounts() {
  if (live_ == nullptr) return;
  live_->Publish(*finished_, inputOpen_ ? tally_.counts : ImportCounts{});
  live_->PublishHeld(held_.size());
}

void HostSession::Follow(FollowSource* follow) {
  follow_ = follow;
  earlierBytes_ = follow != nullptr && store_ != nullptr ? follow->EarlierBytes() : 0;
}

bool HostSession::ReadingEarlierPart() const {
  return earlierBytes_ > 0 && BytesThroughLastLineEnd() <= earlierBytes_;
}

void HostSession::NoteFollowPosition() {
  if (follow_ == nullptr || store_ == nullptr) return;
  FollowPosition position = follow_->PositionAfter(BytesThroughLastLineEnd());
  store_->SetFollowPosition({std::move(position.identity), position.offset});
}

}  // namespace smdr::host
