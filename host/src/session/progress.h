// The import progress line on a terminal: bytes read of the total, calls
// stored, calls per second. Log lines clear it before they are written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace smdr::host {

class ProgressLine {
 public:
  // Shown only when `enabled` and stderr is a terminal.
  void Start(bool enabled, std::optional<uint64_t> totalBytes);
  // Cheap to call often: redraws at most five times a second.
  void Update(uint64_t bytesRead, uint64_t callsStored);
  // Takes the line off the screen (before a log line, and at the end).
  void Clear();

 private:
  bool shown_ = false;
  bool enabled_ = false;
  std::optional<uint64_t> total_;
  int64_t startedMs_ = 0;
  int64_t drawnMs_ = 0;
};

ProgressLine& Progress();

}  // namespace smdr::host
