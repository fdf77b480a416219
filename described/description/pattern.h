// A regular expression of a description (PCRE2, compiled once, with its JIT
// where the platform has one) and the limits every match runs under, so
// that no pattern makes a line cost more than a bounded amount of work.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

namespace smdr::described {

// The match context every pattern of one description shares: a match limit
// (backtracking steps), a depth and heap limit for the interpreter, and one
// JIT stack. A match that reaches a limit counts as no match.
class MatchLimits {
 public:
  MatchLimits();
  ~MatchLimits();
  MatchLimits(const MatchLimits&) = delete;
  MatchLimits& operator=(const MatchLimits&) = delete;
  pcre2_match_context* context() const { return context_; }
  bool ok() const { return context_ != nullptr; }

 private:
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* jitStack_ = nullptr;
};

struct PatternError {
  std::string message;
  size_t offset = 0;  // where in the pattern PCRE2 stopped
};

class Pattern {
 public:
  Pattern() = default;
  ~Pattern();
  Pattern(Pattern&& other) noexcept { *this = std::move(other); }
  Pattern& operator=(Pattern&& other) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // False with `error` set when the pattern does not compile.
  bool Compile(std::string_view source, PatternError& error);
  bool empty() const { return code_ == nullptr; }

  // Runs on the line with the prepared match data: no allocation.
  bool Matches(const char* line, size_t length, const MatchLimits& limits) const;
  // After a match: the text of group `number` (empty when it took no part).
  std::string_view Group(int number, const char* line) const;
  bool GroupMatched(int number) const;

  // The named groups, with their numbers.
  std::vector<std::pair<std::string, int>> NamedGroups() const;
  // How many capturing groups the pattern has, named or not.
  int CaptureCount() const;
  // Whether it can match at the subject's start only (each alternative
  // begins with ^ or \A, say).
  bool Anchored() const;

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  bool jitted_ = false;  // compiled by the JIT: matched through its own entry, without the checks
};

}  // namespace smdr::described
