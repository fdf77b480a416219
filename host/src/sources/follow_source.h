// A log file that another program keeps appending to. Read to its end, then
// waited on (inotify, and a poll each second besides); a rotation, the file
// renamed and a new one created at the path or the file truncated in place,
// is followed once the old file has been read to its end. It never ends by
// itself: a quiet file gives the module a pass boundary between lines. A
// rotation while no run was reading is followed too: the file the last run
// read is found by its identity under a rotated name and read to its end
// first.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "sources/source.h"

namespace smdr::host {

// A place in a followed file, to resume a run where an earlier one stopped.
struct FollowPosition {
  std::string identity;  // the file (file_identity.h)
  uint64_t offset = 0;   // bytes into that file
  bool operator==(const FollowPosition&) const = default;
};

// Resuming, and storing nothing twice:
//  - At the end of a run (or at any StoreCall), ask
//      source.PositionAfter(session.BytesThroughLastLineEnd())
//    and keep it. It is the file and the offset just after the last line end
//    handed to the module; a line cut short by the stop starts the next run.
//  - Give it to the next run's constructor. When the file at the path still
//    has that identity and is at least that long, reading starts at the
//    offset. When another file is at the path (rotated while the host was
//    down), the file of that identity is looked for among the rotated names
//    (rotated_file.h) and read from the offset to its end, then the file at
//    the path from its beginning; when it is not found (deleted, compressed)
//    the file at the path is read from its beginning, the log warns, and
//    Unread() names the bytes that could not be read. A file shorter than
//    the offset (truncated) is read from its beginning.
//  - With `readBack`, a resumed run starts up to that many bytes before the
//    offset, at a line start, so that the calls there can be counted as the
//    earlier run's (EarlierBytes() says how many bytes that is).
class FollowSource final : public Source {
 public:
  // `rotatedPatterns`: where else to look for a rotated file, as glob(3)
  // patterns, beyond the names beside the path.
  FollowSource(std::string path, int quietMs, std::optional<FollowPosition> resumeFrom = std::nullopt,
               uint64_t readBack = 0, std::vector<std::string> rotatedPatterns = {})
      : path_(std::move(path)),
        quietMs_(quietMs),
        resumeFrom_(std::move(resumeFrom)),
        readBack_(readBack),
        rotatedPatterns_(std::move(rotatedPatterns)) {}
  ~FollowSource() override;
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override { return "file:" + path_; }
  bool Live() const override { return true; }

  // Where the byte stream returned by Fill stands after its first `delivered`
  // bytes (counted over the whole run): which file, and the offset in it.
  // `delivered` at most the bytes returned so far.
  FollowPosition PositionAfter(uint64_t delivered) const;
  // The first bytes of the stream that an earlier run has read already.
  uint64_t EarlierBytes() const { return earlierBytes_; }
  // The file the last run read and the offset from which its bytes could
  // not be read, when it was not found; after Open.
  const std::optional<FollowPosition>& Unread() const { return unread_; }

 private:
  // A stretch of the byte stream that comes from one file, read from one
  // offset on: the first, and one more after each rotation.
  struct Segment {
    uint64_t deliveredBefore;
    std::string identity;
    uint64_t fileOffset;
  };
  enum class PathState { kSame, kMissing, kReplaced, kTruncated };

  bool StartAt(uint64_t offset, std::string& error);
  uint64_t ResumePoint(uint64_t size, const std::string& name);
  bool ReadFileAt(const std::string& path, uint64_t& size);
  uint64_t LineStartBefore(uint64_t offset) const;
  PathState StateOfPath() const;
  bool SwitchToFileAtPath();
  void RestartAfterTruncation();
  bool DropUnfinishedLine();
  void WatchFolder();

  std::string path_;
  int quietMs_;
  std::optional<FollowPosition> resumeFrom_;
  uint64_t readBack_;
  std::vector<std::string> rotatedPatterns_;
  uint64_t earlierBytes_ = 0;
  std::optional<FollowPosition> unread_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint64_t offset_ = 0;      // of the next byte read from fd_
  uint64_t delivered_ = 0;   // bytes returned by Fill
  unsigned char lastByte_ = '\n';
  int inotifyFd_ = -1;
  bool reportedMissing_ = false;
  std::vector<Segment> segments_;
};

}  // namespace smdr::host
