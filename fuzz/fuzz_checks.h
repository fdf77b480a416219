// What the reader targets share: a broken promise ends the run with its
// rule, and the lines a text has, for "a refusal's line lies inside it".
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace smdr::fuzz {

[[noreturn]] inline void Broken(const char* rule, std::string_view detail) {
  std::fprintf(stderr, "broken: %s (%.*s)\n", rule, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline size_t LinesOf(std::string_view text) {
  size_t lines = 1;
  for (const char c : text) lines += c == '\n';
  return lines;
}

}  // namespace smdr::fuzz
