// A source that first serves bytes already read from it (a sample read ahead
// to detect the layout), then goes on reading the source itself: the module
// still gets every byte, once and in order.
#pragma once

#include <optional>
#include <string>

#include "sources/source.h"

namespace smdr::host {

class PrefixedSource final : public Source {
 public:
  // `source` is open and stays alive. `ending` is what ended the reading
  // ahead (an end of input, a broken connection, a stop), given once right
  // after the prefix; none when the source has more to give.
  PrefixedSource(std::string prefix, std::optional<FillResult> ending, Source& source);

  // The source was opened before it was read ahead.
  bool Open(std::string& error) override;
  FillResult Fill(unsigned char* buffer, size_t capacity, size_t& got) override;
  std::string Name() const override { return source_.Name(); }
  bool Live() const override { return source_.Live(); }
  std::optional<uint64_t> TotalBytes() const override { return source_.TotalBytes(); }
  bool InputReady() override;
  bool HasConnections() const override { return source_.HasConnections(); }
  uint64_t ConnectionNumber() const override { return source_.ConnectionNumber(); }

 private:
  std::string prefix_;
  size_t served_ = 0;
  std::optional<FillResult> ending_;
  Source& source_;
};

}  // namespace smdr::host
