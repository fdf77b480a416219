// The spool: where a live source's calls go while the database cannot take
// them (full disk, read-only, busy past the timeout), so that a call the PBX
// has sent is never dropped. One JSON object per line, each fsynced before
// StoreCall returns; replayed into the database once it takes writes again,
// and at the start of the next run when one was left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "store/call_row.h"

namespace smdr::host {

class CallSpool {
 public:
  explicit CallSpool(std::string path) : path_(std::move(path)) {}
  ~CallSpool();
  const std::string& path() const { return path_; }
  bool Exists() const;
  // Appends and fsyncs one call, with its occurrence in its input (0:
  // not known); false with error() set when even that failed, the file
  // then as it was before.
  bool Append(const CallRow& row, int64_t importId, uint32_t occurrence);
  // Hands every spooled call to `take` in order; false with error() set when
  // the file cannot be read or a line is not one this spool wrote (a torn
  // last line, from a crash in the middle of an append, is skipped).
  bool ReadAll(const std::function<bool(const CallRow&, int64_t importId, uint32_t occurrence)>& take);
  // Removes the file once its calls are safely in the database.
  bool Remove();
  const std::string& error() const { return error_; }
  // The last Append failed because the disk holding the spool is full.
  bool diskFull() const { return diskFull_; }

 private:
  std::string Why(int error);

  std::string path_;
  int fd_ = -1;
  std::string line_;
  std::string error_;
  bool diskFull_ = false;
};

}  // namespace smdr::host
