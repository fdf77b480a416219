/*
 * Writes text to a stdio stream and remembers the first failure in errno_, which later writes,
 * Finish() and Status() all consult.
 */
#include "query/command_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace smdr::host {

CommandOutput::CommandOutput(FILE* file) : file_(file) { signal(SIGPIPE, SIG_IGN); }

bool CommandOutput::Write(std::string_view text) {
  if (failed()) return false;
  if (fwrite(text.data(), 1, text.size(), file_) == text.size()) return true;
  // A failure that left errno at 0 is stored as EIO, because failed() takes 0 to mean that nothing
  // went wrong.
  errno_ = errno != 0 ? errno : EIO;
  return false;
}

bool CommandOutput::Finish() {
  if (failed()) return false;
  if (fflush(file_) == 0) return true;
  errno_ = errno != 0 ? errno : EIO;
  return false;
}

int CommandOutput::Status(const char* command) const {
  if (!failed()) return 0;
  if (errno_ == EPIPE) return kExitReaderGone;
  fprintf(stderr, "%s: cannot write to standard output: %s\n", command, strerror(errno_));
  return 1;
}

}  // namespace smdr::host
