// A layout description as the module and the host use it once it has been
// read (description_reader.h): how a call record looks and what each field
// means. Built once per Run; matching a line reads it and never changes it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "description/field.h"
#include "description/pattern.h"
#include "description/value_format.h"

namespace smdr::described {

inline constexpr int kLongestLine = 1024;
inline constexpr int kDefaultLongestLine = 256;
inline constexpr int kMostContinuations = 4;
// Every field's text, trimmed, is at most this long; a longer one is no
// call (the contract's extension and dialled number are 32 characters).
inline constexpr int kLongestFieldText = 32;

// 1-based, inclusive, as a layout's documentation counts its columns.
struct ColumnSpan {
  int first = 0;
  int last = 0;
};

// One line of a record: the record line itself or a continuation line.
struct LineShape {
  int sourceLine = 0;  // where the description says it, for messages
  bool byColumns = false;
  Pattern regex;
  // The regex group of each field, -1 where the shape reads no such field.
  std::array<int, kFieldCount> group{};
  std::array<std::optional<ColumnSpan>, kFieldCount> columns{};

  bool Reads(Field field) const {
    return byColumns ? columns[IndexOf(field)].has_value() : group[IndexOf(field)] >= 0;
  }
};

struct SkipPattern {
  int sourceLine = 0;
  std::string source;
  Pattern regex;
};

struct Description {
  std::string path;
  std::string name;
  std::string title;
  std::string documentation;

  int longestLine = kDefaultLongestLine;
  std::vector<SkipPattern> skip;
  // The skip patterns anchored at the line's start in one, (?:p1)|(?:p2)|...,
  // where they allow it (none has a group of its own), and the others
  // (`skipAlone`, by their index): a call line is then tried against the
  // anchored ones at once, at its first byte only, and against each of the
  // others with its own search for where it can start (one alternative that
  // is not anchored would make the whole be tried at every byte). Empty
  // when they are all tried one by one.
  Pattern anySkip;
  std::vector<int> skipAlone;
  LineShape record;
  std::vector<LineShape> continuations;
  std::optional<std::string> ditto;

  // No date format: the layout prints no date, the call is of today.
  std::optional<ValueFormat> date;
  ValueFormat start;
  ValueFormat duration;
  std::optional<int> costDecimals;

  std::vector<std::pair<std::string, Direction>> directionMarks;
  Direction defaultDirection = Direction::kOutgoing;

  std::unique_ptr<MatchLimits> limits = std::make_unique<MatchLimits>();

  // Whether the record line or one of its continuation lines reads `field`.
  bool Reads(Field field) const;
};

}  // namespace smdr::described
