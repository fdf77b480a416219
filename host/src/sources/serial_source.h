// A serial line, raw 8N1 at a chosen speed. A quiet line gives the module a
// pass boundary (see HostSession).
#pragma once

#include "sources/source.h"

namespace smdr::host {

// Whether `baud` is one of the line speeds that termios can set.
bool IsStandardSerialSpeed(int baud);

class SerialSource final : public Source {
 public:
  SerialSource(std::string device, int baud, int readTimeoutMs)
      : device_(std::move(device)), baud_(baud), readTimeoutMs_(readTimeoutMs) {}
  ~SerialSource() override;
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override { return "serial:" + device_; }
  bool Live() const override { return true; }

 private:
  std::string device_;
  int baud_;
  int readTimeoutMs_;
  int fd_ = -1;
  bool reportedFailure_ = false;
};

}  // namespace smdr::host
