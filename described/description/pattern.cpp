/*
 * Wraps PCRE2 so that a description's pattern is compiled once and then run on many lines under
 * shared limits. Compile must succeed before a match is run or a group is read, because those
 * calls use the compiled code and match data unchecked. Matches leaves its offsets in the
 * pattern's own match data, and Group and GroupMatched read them from there. The next match
 * overwrites them, so read the groups of one line before matching another, and run one match at a
 * time on a pattern.
 */
#include "description/pattern.h"

namespace smdr::described {

// Far above what a record pattern needs on a line of 1,024 bytes, far below
// what makes a line take noticeable time.
inline constexpr uint32_t kMatchLimit = 200000;
inline constexpr uint32_t kDepthLimit = 5000;
// PCRE2 counts this limit in kibibytes, so 8192 is 8 MiB.
inline constexpr uint32_t kHeapLimitKib = 8192;
inline constexpr size_t kJitStackStart = 32 * 1024;
inline constexpr size_t kJitStackMost = 512 * 1024;
inline constexpr size_t kLongestPattern = 8192;

MatchLimits::MatchLimits() {
  context_ = pcre2_match_context_create(nullptr);
  if (context_ == nullptr) return;
  pcre2_set_match_limit(context_, kMatchLimit);
  pcre2_set_depth_limit(context_, kDepthLimit);
  pcre2_set_heap_limit(context_, kHeapLimitKib);
  // A failed stack allocation is tolerated: with none assigned, JIT code uses a small block of the
  // machine stack. Only a missing context makes ok() false.
  jitStack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMost, nullptr);
  if (jitStack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, jitStack_);
}

MatchLimits::~MatchLimits() {
  if (jitStack_ != nullptr) pcre2_jit_stack_free(jitStack_);
  if (context_ != nullptr) pcre2_match_context_free(context_);
}

Pattern::~Pattern() {
  if (data_ != nullptr) pcre2_match_data_free(data_);
  if (code_ != nullptr) pcre2_code_free(code_);
}

Pattern& Pattern::operator=(Pattern&& other) noexcept {
  if (this == &other) return *this;
  // The old code and data are freed before the other's pointers are taken, hence the
  // self-assignment test above. The source is left empty, so its destructor frees nothing.
  if (data_ != nullptr) pcre2_match_data_free(data_);
  if (code_ != nullptr) pcre2_code_free(code_);
  code_ = std::exchange(other.code_, nullptr);
  data_ = std::exchange(other.data_, nullptr);
  jitted_ = std::exchange(other.jitted_, false);
  return *this;
}

bool Pattern::Compile(std::string_view source, PatternError& error) {
  if (source.size() > kLongestPattern) {
    error = {"the pattern is longer than " + std::to_string(kLongestPattern) + " characters", kLongestPattern};
    return false;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), 0, &code,
                                       &offset, nullptr);
  if (compiled == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    error = {reinterpret_cast<const char*>(message), offset};
    return false;
  }
  // Without a JIT (or where it cannot take the pattern) the interpreter runs
  // it, under the depth and heap limits.
  const bool jitted = pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE) == 0;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(compiled, nullptr);
  if (data == nullptr) {
    pcre2_code_free(compiled);
    error = {"out of memory", 0};
    return false;
  }
  *this = Pattern();
  // The old pattern was released only just above, after every step that can fail, so a failed
  // Compile leaves the previous pattern usable.
  code_ = compiled;
  data_ = data;
  jitted_ = jitted;
  return true;
}

bool Pattern::Matches(const char* line, size_t length, const MatchLimits& limits) const {
  const auto subject = reinterpret_cast<PCRE2_SPTR>(line);
  // The line is the module's own buffer and its length, so the checks that
  // pcre2_match makes before it calls the JIT have nothing to find.
  const int result = jitted_ ? pcre2_jit_match(code_, subject, length, 0, 0, data_, limits.context())
                             : pcre2_match(code_, subject, length, 0, 0, data_, limits.context());
  // Negative results cover both no match and errors such as a limit reached. Zero would mean too
  // few offset pairs, which cannot happen with match data sized from the pattern.
  return result >= 0;
}

bool Pattern::GroupMatched(int number) const {
  // The count includes group 0, the whole match, so a pattern with two capturing groups accepts
  // numbers 0 to 2.
  if (number < 0 || static_cast<uint32_t>(number) >= pcre2_get_ovector_count(data_)) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  return ovector[2 * number] != PCRE2_UNSET;
}

std::string_view Pattern::Group(int number, const char* line) const {
  if (!GroupMatched(number)) return {};
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  const PCRE2_SIZE start = ovector[2 * number];
  const PCRE2_SIZE end = ovector[2 * number + 1];
  // \K in a lookbehind can leave the end before the start.
  if (end < start) return {};
  // The view points into the caller's line and copies nothing, so it lasts only as long as that
  // buffer. Pass the same line that was matched.
  return std::string_view(line + start, end - start);
}

int Pattern::CaptureCount() const {
  uint32_t count = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
  return static_cast<int>(count);
}

bool Pattern::Anchored() const {
  uint32_t options = 0;
  // ALLOPTIONS includes what PCRE2 worked out while compiling. The options passed to pcre2_compile
  // are 0, so asking for those alone would never show the anchor.
  pcre2_pattern_info(code_, PCRE2_INFO_ALLOPTIONS, &options);
  return (options & PCRE2_ANCHORED) != 0;
}

std::vector<std::pair<std::string, int>> Pattern::NamedGroups() const {
  std::vector<std::pair<std::string, int>> groups;
  uint32_t count = 0;
  uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code_, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code_, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(code_, PCRE2_INFO_NAMETABLE, &table);
  for (uint32_t i = 0; i < count; ++i) {
    const PCRE2_SPTR entry = table + i * entrySize;
    // A table entry starts with the group number in two bytes, high byte first, followed by the
    // zero-terminated name: bytes 1 and 2 give 258.
    const int number = (entry[0] << 8) | entry[1];
    groups.emplace_back(reinterpret_cast<const char*>(entry + 2), number);
  }
  return groups;
}

}  // namespace smdr::described
