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

// 2^24 bits: a million stored identities give about one "maybe" in 200.
// The three bits of an identity lie in one 64-byte block (one cache line).
inline constexpr size_t kFilterWords = (size_t{1} << 24) / 64;
inline constexpr size_t kBlockWords = 8;
inline constexpr size_t kBlocks = kFilterWords / kBlockWords;
// More than three slots per identity the window keeps: short probes.
inline constexpr size_t kSlots = size_t{1} << 15;
static_assert(kSlots > 3 * kDuplicateWindowCalls);

DuplicateWindow::DuplicateWindow() : slots_(kSlots), order_(), stored_(kFilterWords, 0) {
  order_.reserve(kDuplicateWindowCalls);
}

template <typename Visit>
static void ForEachBit(uint64_t hash, Visit visit) {
  const size_t block = static_cast<size_t>(hash % kBlocks) * kBlockWords;
  for (int i = 0; i < 3; ++i) {
    const size_t bit = static_cast<size_t>(hash >> (20 + 9 * i)) & (kBlockWords * 64 - 1);
    visit(block + bit / 64, bit % 64);
  }
}

size_t DuplicateWindow::Find(const Key& key) const {
  size_t slot = static_cast<size_t>(key.first) & (kSlots - 1);
  while (slots_[slot].used && !(slots_[slot].key == key)) slot = (slot + 1) & (kSlots - 1);
  return slot;
}

// Backward-shift deletion: the entries after the freed slot that probed
// past it move up, so that every lookup still finds them.
void DuplicateWindow::Erase(size_t slot) {
  size_t next = slot;
  for (;;) {
    next = (next + 1) & (kSlots - 1);
    if (!slots_[next].used) break;
    const size_t home = static_cast<size_t>(slots_[next].key.first) & (kSlots - 1);
    if (((next - home) & (kSlots - 1)) >= ((next - slot) & (kSlots - 1))) {
      slots_[slot] = slots_[next];
      slot = next;
    }
  }
  slots_[slot] = Slot{};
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
  size_t slot = Find(key_);
  if (!slots_[slot].used) {
    if (order_.size() == kDuplicateWindowCalls) {
      // The oldest identity leaves the window; its place in the ring is the new one's.
      Erase(Find(order_[oldest_]));
      order_[oldest_] = key_;
      oldest_ = (oldest_ + 1) % kDuplicateWindowCalls;
      slot = Find(key_);
    } else {
      order_.push_back(key_);
    }
    bool maybeStored = true;
    ForEachBit(key_.second, [&](size_t word, size_t bit) { maybeStored = maybeStored && (stored_[word] >> bit & 1); });
    slots_[slot] = Slot{key_, 0, true, !maybeStored};
  }
  ++slots_[slot].number;
  return Occurrence{slots_[slot].number, slots_[slot].traced};
}

void DuplicateWindow::NoteStored() {
  ForEachBit(key_.second, [&](size_t word, size_t bit) { stored_[word] |= uint64_t{1} << bit; });
}

void DuplicateWindow::Uncount() {
  const size_t slot = Find(key_);
  if (slots_[slot].used && slots_[slot].number > 0) --slots_[slot].number;
}

void DuplicateWindow::Clear() {
  std::fill(slots_.begin(), slots_.end(), Slot{});
  order_.clear();
  oldest_ = 0;
  std::fill(stored_.begin(), stored_.end(), 0);
}

}  // namespace smdr::host
