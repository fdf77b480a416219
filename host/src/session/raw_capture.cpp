/*
 * Appends chunks to a file whose descriptor can be swapped between two of them. Append first
 * compares the process-wide count of reopen requests with the one last seen here, and on a
 * difference has the path opened anew before it writes. The file work thus happens in the caller's
 * flow, not in the signal handler.
 */
#include "session/raw_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "session/reopen_signal.h"

namespace smdr::host {

static int OpenForAppending(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
}

RawCapture::~RawCapture() {
  if (fd_ >= 0) close(fd_);
}

bool RawCapture::Open(const std::string& path, std::string& error) {
  // Read before the file is opened: a request arriving in between costs one needless reopening
  // instead of being missed.
  reopensSeen_ = ReopenRequests();
  const int fd = OpenForAppending(path);
  if (fd < 0) {
    error = "cannot open the raw capture " + path + ": " + strerror(errno);
    return false;
  }
  path_ = path;
  fd_ = fd;
  return true;
}

// Every byte written before the request is in the file the name had then;
// a file that cannot be opened leaves the capture where it was.
void RawCapture::ReopenWhenAsked() {
  const unsigned requests = ReopenRequests();
  if (requests == reopensSeen_) return;
  // Noted before the attempt, so a failed one waits for the next request; several requests since
  // the last look make one reopening.
  reopensSeen_ = requests;
  const int fd = OpenForAppending(path_);
  if (fd < 0) {
    Log().Host(LogLevel::kWarning, "cannot open the raw capture " + path_ + " again: " + strerror(errno) +
                                       "; writing on to the file it was");
    return;
  }
  close(fd_);
  fd_ = fd;
  Log().Host(LogLevel::kInfo, "raw capture opened again: " + path_);
}

void RawCapture::Append(const unsigned char* bytes, size_t count) {
  if (fd_ < 0) return;
  ReopenWhenAsked();
  while (count > 0) {
    const ssize_t written = write(fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    // The rest of this chunk is given up, but fd_ stays open and the next call tries again.
    if (written <= 0) {
      Log().Host(LogLevel::kWarning, std::string("cannot append to the raw capture: ") + strerror(errno));
      return;
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

}  // namespace smdr::host
