// The texts of one record's fields, trimmed of blanks, in fixed buffers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "description/description.h"
#include "description/field.h"

namespace smdr::described {

struct RecordTexts {
  std::array<std::array<char, kLongestFieldText + 1>, kFieldCount> text{};
  std::array<uint8_t, kFieldCount> length{};
  std::array<bool, kFieldCount> read{};  // the record's lines hold this field

  std::string_view Of(Field field) const {
    return std::string_view(text[IndexOf(field)].data(), length[IndexOf(field)]);
  }
  const char* CText(Field field) const { return text[IndexOf(field)].data(); }
  bool Reads(Field field) const { return read[IndexOf(field)]; }
  void Clear() {
    length.fill(0);
    read.fill(false);
    for (auto& t : text) t[0] = '\0';
  }
  // At most kLongestFieldText bytes; a NUL byte ends the text, as it ends
  // every text the contract hands over.
  void Set(Field field, std::string_view value) {
    const int i = IndexOf(field);
    size_t c = value.size() < static_cast<size_t>(kLongestFieldText) ? value.size() : kLongestFieldText;
    // An empty view may hold no pointer at all.
    if (c > 0) {
      if (const void* nul = std::memchr(value.data(), '\0', c)) c = static_cast<const char*>(nul) - value.data();
      std::memcpy(text[i].data(), value.data(), c);
    }
    text[i][c] = '\0';
    length[i] = static_cast<uint8_t>(c);
    read[i] = true;
  }
};

}  // namespace smdr::described
