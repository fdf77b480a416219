// A saved SMDR log, or standard input ("-"). Ends the run at its end.
#pragma once

#include "sources/source.h"

namespace smdr::host {

class FileSource final : public Source {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)) {}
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
  int fd_ = -1;
  bool regularFile_ = false;
  uint64_t size_ = 0;
};

}  // namespace smdr::host
