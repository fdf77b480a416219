// Serves the module's slots: settings, reads from the source, the stop
// question, the link slots of the network link, log lines and calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smdr/driver_abi.h"
#include "sources/source.h"
#include "sources/tcp_client_link.h"
#include "store/call_row.h"

namespace smdr::host {

struct SessionSettings {
  std::string version;    // the version setting
  std::string parameter;  // zero-strip count, or the password on the network link
};

class HostSession {
 public:
  // `link` is the source itself on a network link, else null.
  HostSession(SessionSettings settings, Source& source, TcpClientLink* link,
              std::vector<CallSink*> sinks, int rawFd);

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

  HostContext context_{};
  Source& source_;
  std::vector<CallSink*> sinks_;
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
