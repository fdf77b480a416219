#include "store/duplicate_window.h"

#include <algorithm>

namespace smdr::host {

// Two hashes of the identity's bytes, field by field, each field's length
// mixed in so that no two lists of fields give the same bytes.
class KeyHasher {
 public:
  explicit KeyHasher(uint64_t domain) : first_(domain ^ 0x9e3779b97f4a7c15ULL), second_(domain ^ 0xc2b2ae3d27d4eb4fULL) {}
  void Add(std::string_view field) {
    for (const char c : field) Byte(static_cast<unsigned char>(c));
    Word(field.size());
  }
  void Word(uint64_t value) {
    first_ = (first_ ^ value) * 0x100000001b3ULL;
    first_ ^= first_ >> 29;
    second_ = (second_ + value) * 0xff51afd7ed558ccdULL;
    second_ ^= second_ >> 32;
  }
  uint64_t first() const { return Finish(first_); }
  uint64_t second() const { return Finish(second_ ^ 0x2545f4914f6cdd1dULL); }

 private:
  void Byte(unsigned char byte) {
    first_ = (first_ ^ byte) * 0x100000001b3ULL;
    second_ = (second_ ^ byte) * 0x9e3779b97f4a7c15ULL;
  }
  static uint64_t Finish(uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
  }
  uint64_t first_;
  uint64_t second_;
};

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
  KeyHasher hasher(0x1e);
  hasher.Add(rejectedLine);
  key_ = Key{hasher.first(), hasher.second()};
  return Count();
}

Occurrence DuplicateWindow::NextOccurrence(const CallRow& row) {
  // The site is the same for every row of one store.
  KeyHasher hasher(0x1f);
  hasher.Add(row.callStart);
  hasher.Add(row.extension);
  hasher.Add(row.dialedNumber);
  hasher.Word(static_cast<uint64_t>(row.durationSeconds));
  hasher.Word(static_cast<uint32_t>(row.pulses));
  hasher.Word(static_cast<uint32_t>(row.callKind));
  key_ = Key{hasher.first(), hasher.second()};
  return Count();
}

Occurrence DuplicateWindow::Count() {
  const auto [entry, inserted] = seen_.try_emplace(key_);
  if (inserted) {
    bool maybeStored = true;
    ForEachBit(key_.second, [&](uint64_t bit) { maybeStored = maybeStored && (stored_[bit / 64] >> (bit % 64) & 1); });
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
  ForEachBit(key_.second, [&](uint64_t bit) { stored_[bit / 64] |= uint64_t{1} << (bit % 64); });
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
