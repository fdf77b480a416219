#include "sources/file_source.h"

#include "session/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "sources/fd_wait.h"

namespace smdr::host {

FileSource::~FileSource() {
  if (fd_ > STDERR_FILENO) close(fd_);
}

bool FileSource::Open(std::string& error) {
  fd_ = path_ == "-" ? STDIN_FILENO : open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the input " + path_ + ": " + strerror(errno);
    return false;
  }
  struct stat status = {};
  if (fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
    regularFile_ = true;
    size_ = static_cast<uint64_t>(status.st_size);
  }
  if (status.st_mode != 0 && S_ISDIR(status.st_mode)) {
    error = "the input " + path_ + " is a folder, not a file";
    return false;
  }
  return true;
}

FillResult FileSource::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  for (;;) {
    if (!regularFile_) {
      // A pipe or terminal may block; stay responsive to a stop. The module
      // reads one character past a line end before it stores the call, so a
      // pause must come back as a quiet read or that call waits with it.
      const WaitResult wait = WaitForFd(fd_, POLLIN, quietMs_);
      if (wait == WaitResult::kStopped) return FillResult::kStopped;
      if (wait == WaitResult::kTimeout) return FillResult::kQuiet;
    }
    const ssize_t count = read(fd_, buffer, capacity);
    if (count > 0) {
      got = static_cast<size_t>(count);
      return FillResult::kData;
    }
    if (count == 0) return FillResult::kEndOfInput;
    if (errno == EINTR || errno == EAGAIN) continue;
    // A read error is no end of input: the import stops and says it failed.
    Log().Host(LogLevel::kError, "reading " + path_ + " failed: " + strerror(errno));
    RequestStop(StopReason::kFailure);
    return FillResult::kStopped;
  }
}

bool FileSource::InputReady() {
  if (regularFile_) return true;
  struct pollfd ready = {fd_, POLLIN, 0};
  return poll(&ready, 1, 0) != 0;
}

std::string FileSource::Name() const { return path_ == "-" ? "stdin" : "file:" + path_; }

std::optional<uint64_t> FileSource::TotalBytes() const {
  if (!regularFile_) return std::nullopt;
  return size_;
}

}  // namespace smdr::host
