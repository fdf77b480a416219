#include "sources/follow_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "session/log_sink.h"
#include "session/stop_signal.h"
#include "sources/fd_wait.h"
#include "sources/file_identity.h"
#include "sources/rotated_file.h"

namespace smdr::host {

// The longest wait between two looks at the file, for changes inotify does
// not report (a file renamed out of its folder, a network file system).
inline constexpr int kPollMs = 1000;

static std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

FollowSource::~FollowSource() {
  if (fd_ >= 0) close(fd_);
  if (inotifyFd_ >= 0) close(inotifyFd_);
}

bool FollowSource::Open(std::string& error) {
  fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error = "cannot open the file to follow " + path_ + ": " + strerror(errno);
    return false;
  }
  struct stat status = {};
  if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "--follow " + path_ + " is not a regular file (a pipe is read with --input)";
    return false;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
  std::string identity = FileIdentity(fd_);
  uint64_t size = static_cast<uint64_t>(status.st_size);
  uint64_t start = 0;
  if (resumeFrom_ && SameFile(resumeFrom_->identity, identity)) {
    start = ResumePoint(size, path_);
  } else if (resumeFrom_) {
    const std::vector<std::string> patterns = RotatedNamePatterns(path_, rotatedPatterns_);
    if (const std::optional<std::string> rotated = FindRotatedFile(patterns, resumeFrom_->identity)) {
      // The rotated file in place of the one at the path, which is read after it.
      if (!ReadFileAt(*rotated, size)) {
        error = "cannot open " + *rotated + " (the file the last run read, rotated): " + strerror(errno);
        return false;
      }
      identity = FileIdentity(fd_);
      Log().Host(LogLevel::kInfo, path_ + " was rotated while smdr-host was stopped: reading the rest of " +
                                      *rotated + " (the file the last run read) first, then the new " + path_);
      start = ResumePoint(size, *rotated);
    } else {
      unread_ = resumeFrom_;
      std::string where;
      for (const std::string& pattern : patterns) where += (where.empty() ? "" : ", ") + pattern;
      Log().Host(LogLevel::kWarning,
                 "the file the last run read as " + path_ + " (file " + resumeFrom_->identity +
                     ") is no longer there nor under a rotated name (" + where + "), deleted or compressed: "
                     "its bytes from byte " + std::to_string(resumeFrom_->offset) +
                     " on could not be read; reading the new " + path_ + " from its beginning");
    }
  }
  if (!StartAt(start, error)) return false;
  segments_.push_back({0, identity, start});
  WatchFolder();
  return true;
}

// The file at `path` becomes the one read; false when it cannot be opened.
bool FollowSource::ReadFileAt(const std::string& path, uint64_t& size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status = {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd_);
  fd_ = fd;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  size = static_cast<uint64_t>(status.st_size);
  return true;
}

// Where the resumed file `name` (open as fd_, `size` bytes) is read from.
uint64_t FollowSource::ResumePoint(uint64_t size, const std::string& name) {
  if (resumeFrom_->offset > size) {
    Log().Host(LogLevel::kWarning, name + " is shorter (" + std::to_string(size) +
                                       " bytes) than where the last run stopped (byte " +
                                       std::to_string(resumeFrom_->offset) +
                                       "): it was truncated; reading it from its beginning");
    return 0;
  }
  const uint64_t start = LineStartBefore(resumeFrom_->offset);
  earlierBytes_ = resumeFrom_->offset - start;
  Log().Host(LogLevel::kInfo, "resuming " + name + " at byte " + std::to_string(resumeFrom_->offset));
  if (earlierBytes_ > 0) {
    Log().Host(LogLevel::kDetail, "reading the " + std::to_string(earlierBytes_) +
                                      " bytes before it again, to count the calls there as the last run's");
  }
  return start;
}

// The start of the first whole line at most readBack_ bytes before
// `offset` (an offset after a line end); `offset` itself when there is none.
uint64_t FollowSource::LineStartBefore(uint64_t offset) const {
  if (readBack_ == 0 || offset == 0) return offset;
  const uint64_t from = offset > readBack_ ? offset - readBack_ : 0;
  std::vector<unsigned char> bytes(static_cast<size_t>(offset - from));
  const ssize_t got = pread(fd_, bytes.data(), bytes.size(), static_cast<off_t>(from));
  if (got != static_cast<ssize_t>(bytes.size())) return offset;
  if (from == 0) return 0;
  // The line end the bytes begin with may close a line that began earlier.
  for (size_t i = 1; i < bytes.size(); ++i) {
    if (IsLineEnd(bytes[i - 1]) && !IsLineEnd(bytes[i])) return from + i;
  }
  return offset;
}

bool FollowSource::StartAt(uint64_t offset, std::string& error) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    error = "cannot seek in " + path_ + ": " + strerror(errno);
    return false;
  }
  offset_ = offset;
  return true;
}

void FollowSource::WatchFolder() {
  const std::string folder = FolderOf(path_);
  inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Changes to the files in the folder, which covers the file, a rotated
  // one beside it, and the new one being created.
  constexpr uint32_t kEvents =
      IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (inotifyFd_ >= 0 && inotify_add_watch(inotifyFd_, folder.c_str(), kEvents) >= 0) return;
  Log().Host(LogLevel::kDetail, "no inotify watch on " + folder + " (" + strerror(errno) +
                                    "): looking at " + path_ + " every second");
  if (inotifyFd_ >= 0) close(inotifyFd_);
  inotifyFd_ = -1;
}

// Waits for a change in the folder, at most `ms`; false on a stop.
static bool WaitForFolderChange(int inotifyFd, int ms) {
  const WaitResult wait = WaitForFd(inotifyFd, POLLIN, ms);
  if (wait == WaitResult::kStopped) return false;
  if (wait == WaitResult::kError) return SleepUnlessStopped(ms);
  if (wait != WaitResult::kReady) return true;
  alignas(struct inotify_event) char events[4096];
  while (read(inotifyFd, events, sizeof events) > 0) {
  }
  return true;
}

FollowSource::PathState FollowSource::StateOfPath() const {
  struct stat atPath = {};
  if (stat(path_.c_str(), &atPath) != 0) return PathState::kMissing;
  if (atPath.st_dev != device_ || atPath.st_ino != inode_) return PathState::kReplaced;
  if (static_cast<uint64_t>(atPath.st_size) < offset_) return PathState::kTruncated;
  return PathState::kSame;
}

bool FollowSource::SwitchToFileAtPath() {
  // Gone again, or not readable yet: the next look tries again.
  uint64_t size = 0;
  if (!ReadFileAt(path_, size)) return false;
  offset_ = 0;
  segments_.push_back({delivered_, FileIdentity(fd_), 0});
  reportedMissing_ = false;
  Log().Host(LogLevel::kInfo, path_ + " was rotated: reading the new file from its beginning");
  return true;
}

void FollowSource::RestartAfterTruncation() {
  std::string error;
  if (!StartAt(0, error)) {
    Log().Host(LogLevel::kWarning, error);
    return;
  }
  segments_.push_back({delivered_, segments_.back().identity, 0});
  Log().Host(LogLevel::kInfo, path_ + " was truncated: reading it again from its beginning");
}

// A line the old file left unfinished would run into the first line of the
// new one; a broken read makes the module drop it. True when there was one.
bool FollowSource::DropUnfinishedLine() {
  if (IsLineEnd(lastByte_)) return false;
  lastByte_ = '\n';
  Log().Host(LogLevel::kWarning, "the old " + path_ + " ended in the middle of a line; that line is dropped");
  return true;
}

FillResult FollowSource::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  const long long quietAt = MonotonicMs() + quietMs_;
  bool drainedOld = false;
  for (;;) {
    const ssize_t count = read(fd_, buffer, capacity);
    if (count > 0) {
      got = static_cast<size_t>(count);
      offset_ += got;
      delivered_ += got;
      lastByte_ = buffer[got - 1];
      return FillResult::kData;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      Log().Host(LogLevel::kError, "reading " + path_ + " failed: " + strerror(errno));
      RequestStop(StopReason::kFailure);
      return FillResult::kStopped;
    }
    const PathState state = StateOfPath();
    if (state == PathState::kReplaced && !drainedOld) {
      // What the writer put into the old file between that read and the
      // look at the path comes before the new file.
      drainedOld = true;
      continue;
    }
    if (state == PathState::kReplaced && SwitchToFileAtPath()) {
      if (DropUnfinishedLine()) return FillResult::kBroken;
      continue;
    }
    if (state == PathState::kTruncated) {
      RestartAfterTruncation();
      if (DropUnfinishedLine()) return FillResult::kBroken;
      continue;
    }
    if (state == PathState::kMissing && !reportedMissing_) {
      Log().Host(LogLevel::kDetail, path_ + " is gone; reading on until a new file is there");
      reportedMissing_ = true;
    }
    const long long left = quietAt - MonotonicMs();
    if (left <= 0) return FillResult::kQuiet;
    if (!WaitForFolderChange(inotifyFd_, static_cast<int>(std::min<long long>(left, kPollMs)))) {
      return FillResult::kStopped;
    }
    drainedOld = false;
  }
}

FollowPosition FollowSource::PositionAfter(uint64_t delivered) const {
  for (auto segment = segments_.rbegin(); segment != segments_.rend(); ++segment) {
    if (segment->deliveredBefore <= delivered) {
      return {segment->identity, segment->fileOffset + (delivered - segment->deliveredBefore)};
    }
  }
  return {"", delivered};
}

}  // namespace smdr::host
