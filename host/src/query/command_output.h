// Standard output of a reading command. SIGPIPE is ignored (as everywhere
// in the host), so a reader that went away (`| head`) shows as EPIPE: the
// command then stops quietly with the status a filter killed by SIGPIPE
// gives.
#pragma once

#include <cstdio>
#include <string_view>

#include "session/exit_status.h"

namespace smdr::host {

class CommandOutput {
 public:
  explicit CommandOutput(FILE* file = stdout);
  // False once a write has failed; later writes then do nothing.
  bool Write(std::string_view text);
  // Flushes; false when that failed.
  bool Finish();
  bool failed() const { return errno_ != 0; }
  // 0, kExitReaderGone when the reader went away, or 1 after saying on
  // standard error why the output failed (`command` starts the message).
  int Status(const char* command) const;

 private:
  FILE* file_;
  int errno_ = 0;
};

}  // namespace smdr::host
