// The raw capture (--raw FILE): every byte received from the PBX, appended
// as it came. Opened again under its name after a SIGHUP (reopen_signal.h),
// before the next bytes are written.
#pragma once

#include <cstddef>
#include <string>

namespace smdr::host {

class RawCapture {
 public:
  RawCapture() = default;
  RawCapture(const RawCapture&) = delete;
  RawCapture& operator=(const RawCapture&) = delete;
  ~RawCapture();
  // False with `error` set when the file cannot be opened.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return fd_ >= 0; }
  // A failure is logged as a warning; the run goes on.
  void Append(const unsigned char* bytes, size_t count);

 private:
  void ReopenWhenAsked();

  std::string path_;
  int fd_ = -1;
  unsigned reopensSeen_ = 0;
};

}  // namespace smdr::host
