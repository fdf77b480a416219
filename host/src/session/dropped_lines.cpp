#include "session/dropped_lines.h"

namespace smdr::host {

static bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }

unsigned DroppedLines::MarksOf(unsigned char c) {
  if (c >= '0' && c <= '9') return kDigit;
  return c == '\'' ? kDurationMark : 0;
}

// The layouts that print incoming calls mark them in the dialled number:
// INCOMING (VER 3, VER 4) or <I> (VER A, B, C). The module passes over
// them by design.
static bool IsIncomingCall(std::string_view line) {
  return line.find("INCOMING") != std::string_view::npos || line.find("<I>") != std::string_view::npos;
}

bool DroppedLines::Kept(std::string_view line) const { return !incomingMarked_ || !IsIncomingCall(line); }

void DroppedLines::Feed(const unsigned char* bytes, size_t count, uint64_t at) {
  size_t i = 0;
  while (i < count) {
    if (IsLineEnd(bytes[i])) {
      if (!current_.empty() && (currentMarks_ & required_) == required_) {
        pending_.push_back({std::move(current_), currentStart_, at + i});
      }
      current_.clear();
      currentMarks_ = 0;
      ++i;
      continue;
    }
    if (current_.empty()) {
      currentStart_ = at + i;
      if (!pending_.empty() && pending_.back().nextStart == UINT64_MAX) pending_.back().nextStart = at + i;
    }
    // The rest of the line in this chunk at once.
    const size_t from = i;
    while (i < count && !IsLineEnd(bytes[i])) currentMarks_ |= MarksOf(bytes[i++]);
    const size_t room = kLongestKept > current_.size() ? kLongestKept - current_.size() : 0;
    const size_t taken = i - from < room ? i - from : room;
    // A line longer than that is kept by its first bytes.
    current_.append(reinterpret_cast<const char*>(bytes + from), taken);
  }
}

void DroppedLines::Forget() {
  current_.clear();
  currentMarks_ = 0;
}

bool DroppedLines::ClaimedBetween(uint64_t start, uint64_t through) {
  while (!claims_.empty() && claims_.front() <= start) claims_.pop_front();
  const bool claimed = !claims_.empty() && claims_.front() <= through;
  while (!claims_.empty() && claims_.front() <= through) claims_.pop_front();
  return claimed;
}

}  // namespace smdr::host
