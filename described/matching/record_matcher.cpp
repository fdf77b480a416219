/*
 * Sorts each line into a LineKind and gathers a record's field texts over one or more lines. Take
 * tries an awaited continuation first, then the skip patterns, then the record shape; Finish
 * resolves ditto marks once the last line is in. `current_` fills up across calls while
 * `awaiting_` is 0 or more. The caller must read it before the next Take, and call KeepAsPrevious
 * if later ditto marks are to refer to it.
 */
#include "matching/record_matcher.h"

#include <cstdio>

namespace smdr::described {

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

static std::string_view Trimmed(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

static std::string_view ColumnText(const char* line, int length, const ColumnSpan& span) {
  // Columns count from 1 and include both ends: span 5 to 8 on a line of 6 characters gives
  // characters 5 and 6, and a span starting past the end gives an empty text.
  if (span.first > length) return {};
  const int last = span.last < length ? span.last : length;
  return std::string_view(line + span.first - 1, static_cast<size_t>(last - span.first + 1));
}

bool RecordMatcher::Extract(const LineShape& shape, const char* line, int length, LineOutcome& outcome) {
  if (!shape.byColumns && !shape.regex.Matches(line, static_cast<size_t>(length), *description_.limits)) {
    return false;
  }
  for (int i = 0; i < kFieldCount; ++i) {
    const Field field = static_cast<Field>(i);
    if (!shape.Reads(field)) continue;
    const std::string_view raw = shape.byColumns ? ColumnText(line, length, *shape.columns[i])
                                                 : shape.regex.Group(shape.group[i], line);
    const std::string_view text = Trimmed(raw);
    // Refused here because RecordTexts::Set would silently cut the text.
    if (text.size() > static_cast<size_t>(kLongestFieldText)) {
      std::snprintf(outcome.why, sizeof outcome.why, "%.*s is longer than %d characters",
                    static_cast<int>(kFieldNames[i].size()), kFieldNames[i].data(), kLongestFieldText);
      return false;
    }
    current_.Set(field, text);
  }
  return true;
}

bool RecordMatcher::ApplyDitto(LineOutcome& outcome) {
  if (!description_.ditto) return true;
  const std::string_view mark = *description_.ditto;
  for (int i = 0; i < kFieldCount; ++i) {
    const Field field = static_cast<Field>(i);
    if (!current_.Reads(field) || current_.Of(field) != mark) continue;
    if (!hasPrevious_) {
      std::snprintf(outcome.why, sizeof outcome.why, "%.*s is a ditto mark, and no call came before it",
                    static_cast<int>(kFieldNames[i].size()), kFieldNames[i].data());
      return false;
    }
    // The mark is replaced in `current_` itself, so KeepAsPrevious stores the resolved text and a
    // run of marks carries one value down.
    current_.Set(field, previous_.Of(field));
  }
  return true;
}

int RecordMatcher::SkipPatternOf(const char* line, int length) const {
  const size_t size = static_cast<size_t>(length);
  // Most lines are call lines, which no skip pattern matches: one match for
  // them all, and the one that matched found on the lines that are skipped.
  if (!description_.anySkip.empty() && !description_.anySkip.Matches(line, size, *description_.limits)) {
    bool any = false;
    // A miss of the joint pattern does not settle the patterns listed in skipAlone, so each is
    // tried before the line counts as not skipped.
    for (const int alone : description_.skipAlone) {
      if ((any = description_.skip[static_cast<size_t>(alone)].regex.Matches(line, size, *description_.limits))) break;
    }
    if (!any) return -1;
  }
  // The lowest matching index is reported, whichever test above let the line through.
  for (size_t i = 0; i < description_.skip.size(); ++i) {
    if (description_.skip[i].regex.Matches(line, static_cast<size_t>(length), *description_.limits)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The record's lines are all there: ditto marks, then the record.
void RecordMatcher::Finish(LineOutcome& outcome) {
  awaiting_ = -1;
  outcome.kind = ApplyDitto(outcome) ? LineKind::kRecord : LineKind::kNotMatched;
}

LineOutcome RecordMatcher::Take(const char* line, int length, bool overflowed) {
  LineOutcome outcome;
  // A line too long is skipped; a record waiting for its continuation
  // waits on, as it does across skipped lines.
  if (overflowed || length > description_.longestLine) {
    outcome.kind = LineKind::kTooLong;
    return outcome;
  }
  const int continuations = static_cast<int>(description_.continuations.size());
  if (awaiting_ >= 0) {
    if (Extract(description_.continuations[awaiting_], line, length, outcome)) {
      if (++awaiting_ < continuations) {
        outcome.kind = LineKind::kRecordBegun;
        return outcome;
      }
      Finish(outcome);
      return outcome;
    }
    if (outcome.why[0] == '\0') {
      outcome.skipPattern = SkipPatternOf(line, length);
      if (outcome.skipPattern >= 0) {
        outcome.kind = LineKind::kSkipped;
        return outcome;
      }
    }
    // The half-read record is given up, and the same line is judged afresh, since it may itself
    // begin a record. The new outcome also drops any reason left by the failed continuation.
    awaiting_ = -1;
    outcome = LineOutcome{};
    outcome.droppedRecord = true;
  }
  outcome.skipPattern = SkipPatternOf(line, length);
  if (outcome.skipPattern >= 0) {
    outcome.kind = LineKind::kSkipped;
    return outcome;
  }
  // Cleared only for a possible first line; continuation lines must add to the fields already
  // held.
  current_.Clear();
  if (!Extract(description_.record, line, length, outcome)) {
    outcome.kind = LineKind::kNotMatched;
    return outcome;
  }
  if (continuations > 0) {
    awaiting_ = 0;
    outcome.kind = LineKind::kRecordBegun;
    return outcome;
  }
  Finish(outcome);
  return outcome;
}

void RecordMatcher::KeepAsPrevious() {
  // Only a ditto mark ever reads the record before.
  if (!description_.ditto) return;
  previous_ = current_;
  hasPrevious_ = true;
}

void RecordMatcher::Reset() {
  // `previous_` may keep its old texts, as ApplyDitto does not read them while `hasPrevious_` is
  // false.
  awaiting_ = -1;
  hasPrevious_ = false;
  current_.Clear();
}

}  // namespace smdr::described
