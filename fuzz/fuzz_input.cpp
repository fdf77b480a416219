/*
 * Turns a raw buffer into typed fields by moving one shared cursor forward, so the order in which
 * a target calls the readers decides what each input byte means. Rest takes whatever is left and
 * therefore comes last. Failures yields unplaced positions, which PlaceFailures folds into range
 * once the stream's length is known.
 */
#include "fuzz_input.h"

#include <algorithm>
#include <climits>

namespace smdr::fuzz {

uint8_t FuzzInput::Byte() {
  if (position_ >= size_) return 0;
  return data_[position_++];
}

uint16_t FuzzInput::Word() {
  const uint16_t low = Byte();
  return static_cast<uint16_t>(low | (Byte() << 8));
}

std::string FuzzInput::Bytes(std::size_t count) {
  // The inner min keeps the subtraction from wrapping. With 10 bytes, position 8 and count 5, two
  // are taken.
  const std::size_t taken = std::min(count, size_ - std::min(position_, size_));
  std::string bytes(reinterpret_cast<const char*>(data_) + position_, taken);
  position_ += taken;
  return bytes;
}

std::string FuzzInput::Rest() { return Bytes(size_); }

std::string FuzzInput::VersionSetting() {
  static const char* const kTexts[] = {"",      "VER 2", "VER 21", "VER 3", "VER 4",
                                       "VER 5", "VER A", "VER B",  "VER C"};
  const uint8_t selector = Byte();
  const std::size_t index = selector % 10;
  if (index == 9) return SettingText();
  std::string text = kTexts[index];
  // Selector 0x12 is 18, so index 8 gives "VER C" and bit 0x10 turns it into "ver c".
  if (selector & 0x10) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return text;
}

std::string FuzzInput::SettingText() {
  const uint8_t length = Byte();
  std::string text = Bytes(length & 0x1F);
  // Doubling an empty text would never end, hence the second test. 31 bytes grow to 62, 124, 248
  // and 496.
  if ((length & 0x80) && !text.empty()) {
    while (text.size() < 300) text += text;
  }
  return text;
}

std::vector<ScriptedResult> FuzzInput::Failures() {
  std::vector<ScriptedResult> failures(Byte() % 8);
  for (ScriptedResult& failure : failures) {
    failure.position = Word();
    failure.result = FailureCode(Byte());
  }
  return failures;
}

void PlaceFailures(std::vector<ScriptedResult>& failures, std::size_t limit) {
  // The + 1 keeps limit itself reachable: with limit 10, position 10 stays and 11 becomes 0.
  for (ScriptedResult& failure : failures) failure.position %= limit + 1;
  std::stable_sort(failures.begin(), failures.end(),
                   [](const ScriptedResult& a, const ScriptedResult& b) {
                     return a.position < b.position;
                   });
}

int32_t FailureCode(uint8_t selector) {
  static constexpr int32_t kCodes[] = {5, SMDR_IO_STOP, 1, -1, 2, 99, INT_MAX, INT_MIN};
  return kCodes[selector % 8];
}

}  // namespace smdr::fuzz
