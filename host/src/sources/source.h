// Where the PBX's output comes from. The host session reads it in chunks and
// hands it to the module one byte per ReadChar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace smdr::host {

enum class FillResult {
  kData,        // `got` bytes are in the buffer
  kQuiet,       // nothing arrived within the read timeout
  kEndOfInput,  // a file or stdin has ended; the run ends with it
  kBroken,      // this read failed (a connection ended or is closed)
  kStopped,     // a stop was requested while waiting
};

class Source {
 public:
  virtual ~Source() = default;
  // Opens the source; false with `error` set when it cannot be opened.
  virtual bool Open(std::string& error) = 0;
  virtual FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) = 0;
  // The "source" column of stored calls, e.g. "file:pbx.log".
  virtual std::string Name() const = 0;
  // Live sources commit every call before StoreCall returns.
  virtual bool Live() const = 0;
  virtual std::optional<uint64_t> TotalBytes() const { return std::nullopt; }
  // False when the next Fill would wait for more input.
  virtual bool InputReady() { return true; }
  // Sources whose input is one connection (a TCP connection taken, a
  // logged-in session) number them; each is its own input in the ledger.
  virtual bool HasConnections() const { return false; }
  virtual uint64_t ConnectionNumber() const { return 0; }
  // After a Fill that answered kBroken: whether the other side closed the
  // connection in order (the end of its stream) rather than it failing.
  virtual bool ClosedInOrder() const { return false; }
};

}  // namespace smdr::host
