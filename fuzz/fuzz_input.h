// The fuzzer's bytes read front to back as the host's script: small fields
// first, the rest as the PBX's output. A field past the end reads as zeros,
// so every input, however short, is a valid script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_host.h"

namespace smdr::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  uint8_t Byte();
  uint16_t Word();  // little-endian
  std::string Bytes(std::size_t count);
  std::string Rest();

  // One of the nine layout texts (the empty one selects layout 1), sometimes
  // in lower case, or a text of the input's own.
  std::string VersionSetting();
  // A text of up to 31 bytes; with the high bit of its length byte it is
  // repeated past the 255 bytes the module's buffer holds.
  std::string SettingText();
  // Up to seven failures at raw positions; see PlaceFailures.
  std::vector<ScriptedResult> Failures();

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// A result other than 0 for ReadChar or WriteBytes: the stop, a few failures
// hosts really report, and the extremes of the int.
int32_t FailureCode(uint8_t selector);

// Brings raw positions into 0..limit (the script is read before the length
// it indexes is known) and orders them.
void PlaceFailures(std::vector<ScriptedResult>& failures, std::size_t limit);

}  // namespace smdr::fuzz
