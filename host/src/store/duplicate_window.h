// The multiset rule for one input: the k-th call with a given identity is
// new only while the store holds fewer than k calls with that identity. The
// window remembers k for the most recent distinct identities of the input;
// identical calls share their start minute and duration, so a PBX prints
// them next to each other, and the window can stay small and bounded.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/call_row.h"

namespace smdr::host {

inline constexpr size_t kDuplicateWindowCalls = 10000;

struct Occurrence {
  uint32_t number = 0;  // 1 for the first in this input
  // Every earlier occurrence of this identity in the input is in `number`:
  // none was stored and then fell out of the window.
  bool traced = false;
};

class DuplicateWindow {
 public:
  DuplicateWindow();
  // This input's occurrence of the row's identity.
  Occurrence NextOccurrence(const CallRow& row);
  // The same for a rejected line, whose identity is its bytes.
  Occurrence NextOccurrence(std::string_view rejectedLine);
  // The identity asked about last was stored. Remembered beyond the window
  // in a bit filter (it may answer "maybe" for one never stored, never
  // "no" for one stored), so that an identity seen again after it fell out
  // is known not to be traced.
  void NoteStored();
  // Takes back the occurrence asked about last, when its call was neither
  // stored nor found there (the database failed).
  void Uncount();
  void Clear();

 private:
  Occurrence Count();

  // An identity by two independent 64-bit hashes of its fields: no text
  // per call. Two identities of one input would have to agree in all 128
  // bits to be taken for one.
  struct Key {
    uint64_t first = 0;
    uint64_t second = 0;
    bool operator==(const Key& other) const { return first == other.first && second == other.second; }
  };
  // The window's identities in a flat table, open addressing with linear
  // probing: no allocation per call, and a lookup reads one or two cache
  // lines.
  struct Slot {
    Key key;
    uint32_t number = 0;
    bool used = false;
    bool traced = false;
  };
  size_t Find(const Key& key) const;  // the key's slot, or the free one where it would go
  void Erase(size_t slot);

  std::vector<Slot> slots_;
  std::vector<Key> order_;  // a ring, the oldest at `oldest_` once full
  size_t oldest_ = 0;
  std::vector<uint64_t> stored_;  // the bit filter of identities stored in this input
  Key key_;
};

}  // namespace smdr::host
