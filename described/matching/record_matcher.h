// What a description makes of each line: too long, skipped, no record, the
// first line of a record that continues on the next, or a whole record with
// its fields' texts. The module and `smdr-host layout check` both read lines
// through this; it allocates nothing per line.
#pragma once

#include "description/description.h"
#include "matching/record_texts.h"

namespace smdr::described {

enum class LineKind {
  kTooLong,      // longer than [line] max_length: skipped
  kSkipped,      // a [line] skip pattern matched: skipped
  kNotMatched,   // no record (and not a continuation of one)
  kRecordBegun,  // a record line, or one of its continuation lines, with more to come
  kRecord,       // the last line of a record: texts() holds its fields
};

inline constexpr int kWhySize = 192;

struct LineOutcome {
  LineKind kind = LineKind::kNotMatched;
  int skipPattern = -1;  // kSkipped: which pattern (0-based)
  // A record begun on an earlier line was given up here: this line is not
  // its continuation.
  bool droppedRecord = false;
  // kNotMatched: why a line that matched was still no record (a field too
  // long, a ditto mark with no record before it); empty when nothing matched.
  // Only its first byte is set until there is something to say: a line
  // costs no clearing of the rest.
  char why[kWhySize];

  LineOutcome() { why[0] = '\0'; }
};

class RecordMatcher {
 public:
  explicit RecordMatcher(const Description& description) : description_(description) {}

  // One line, without its line end; `overflowed` when the reader could not
  // hold it whole.
  LineOutcome Take(const char* line, int length, bool overflowed);
  // After kRecord.
  const RecordTexts& texts() const { return current_; }
  // The record was read as a call (stored or refused): ditto marks stand for
  // its fields from now on.
  void KeepAsPrevious();
  // Forgets a record begun and the one before: a new connection.
  void Reset();

 private:
  bool Extract(const LineShape& shape, const char* line, int length, LineOutcome& outcome);
  bool ApplyDitto(LineOutcome& outcome);
  int SkipPatternOf(const char* line, int length) const;
  void Finish(LineOutcome& outcome);

  const Description& description_;
  RecordTexts current_;
  RecordTexts previous_;
  bool hasPrevious_ = false;
  int awaiting_ = -1;  // the continuation line expected next, or -1
};

}  // namespace smdr::described
