// A saved SMDR log, or standard input ("-"). Ends the run at its end. A pipe
// or terminal that stays quiet for `quietMs` between lines gives the module a
// pass boundary, so that the call before the pause is stored.
#pragma once

#include "sources/source.h"

namespace smdr::host {

class FileSource final : public Source {
 public:
  FileSource(std::string path, int quietMs) : path_(std::move(path)), quietMs_(quietMs) {}
  ~FileSource() override;
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override;
  // An import, also from a pipe: calls are committed in batches, and
  // whenever a pipe has nothing more to read for the moment.
  bool Live() const override { return false; }
  std::optional<uint64_t> TotalBytes() const override;
  bool InputReady() override;

 private:
  std::string path_;
  int quietMs_;
  int fd_ = -1;
  bool regularFile_ = false;
  uint64_t size_ = 0;
};

}  // namespace smdr::host
