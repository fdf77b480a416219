/*
 * Works through up to three stages in a fixed order: the bytes of the prefix, the ending if one
 * was given, then the wrapped source's own Fill.
 */
#include "sources/prefixed_source.h"

#include <algorithm>
#include <cstring>

namespace smdr::host {

PrefixedSource::PrefixedSource(std::string prefix, std::optional<FillResult> ending, Source& source)
    : prefix_(std::move(prefix)), ending_(ending), source_(source) {}

bool PrefixedSource::Open(std::string&) { return true; }

FillResult PrefixedSource::Fill(unsigned char* buffer, size_t capacity, size_t& got) {
  got = 0;
  if (served_ < prefix_.size()) {
    // A prefix of 10 bytes read with a capacity of 4 goes out as 4, 4 and 2.
    got = std::min(capacity, prefix_.size() - served_);
    std::memcpy(buffer, prefix_.data() + served_, got);
    served_ += got;
    return FillResult::kData;
  }
  if (ending_) {
    const FillResult ending = *ending_;
    ending_.reset();
    return ending;
  }
  return source_.Fill(buffer, capacity, got);
}

bool PrefixedSource::InputReady() {
  if (served_ < prefix_.size() || ending_) return true;
  return source_.InputReady();
}

}  // namespace smdr::host
