#include "store/duplicate_window.h"

#include <algorithm>
#include <functional>

namespace smdr::host {

static void AppendField(std::string& key, std::string_view field) {
  key += field;
  key += '\x1f';
}

// 2^24 bits: a million stored identities give about one "maybe" in 300.
inline constexpr size_t kFilterWords = (size_t{1} << 24) / 64;

DuplicateWindow::DuplicateWindow() : stored_(kFilterWords, 0) {}

static uint64_t Mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33;
  return value;
}

template <typename Visit>
static void ForEachBit(uint64_t hash, Visit visit) {
  const uint64_t step = Mix(hash) | 1;
  for (uint64_t i = 0, bit = hash; i < 3; ++i, bit += step) visit(bit % (kFilterWords * 64));
}

Occurrence DuplicateWindow::NextOccurrence(std::string_view rejectedLine) {
  key_.assign("\x1e");
  key_ += rejectedLine;
  return Count();
}

Occurrence DuplicateWindow::NextOccurrence(const CallRow& row) {
  // The site is the same for every row of one store.
  key_.clear();
  AppendField(key_, row.callStart);
  AppendField(key_, row.extension);
  AppendField(key_, row.dialedNumber);
  AppendField(key_, std::to_string(row.durationSeconds));
  AppendField(key_, std::to_string(row.pulses));
  AppendField(key_, std::to_string(row.callKind));
  return Count();
}

Occurrence DuplicateWindow::Count() {
  lastHash_ = std::hash<std::string>{}(key_);
  const auto [entry, inserted] = seen_.try_emplace(key_);
  if (inserted) {
    bool maybeStored = true;
    ForEachBit(lastHash_, [&](uint64_t bit) { maybeStored = maybeStored && (stored_[bit / 64] >> (bit % 64) & 1); });
    entry->second.traced = !maybeStored;
    order_.push_back(key_);
    if (order_.size() > kDuplicateWindowCalls) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
  }
  ++entry->second.number;
  return Occurrence{entry->second.number, entry->second.traced};
}

void DuplicateWindow::NoteStored() {
  ForEachBit(lastHash_, [&](uint64_t bit) { stored_[bit / 64] |= uint64_t{1} << (bit % 64); });
}

void DuplicateWindow::Uncount() {
  if (const auto entry = seen_.find(key_); entry != seen_.end() && entry->second.number > 0) --entry->second.number;
}

void DuplicateWindow::Clear() {
  seen_.clear();
  order_.clear();
  std::fill(stored_.begin(), stored_.end(), 0);
}

}  // namespace smdr::host
