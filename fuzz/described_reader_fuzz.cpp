// Layout descriptions from outside. Every input is read or refused; a
// refusal names the file and a line inside the text; what is read keeps the
// reader's promises (the fields every call needs, the bounds of lines,
// columns and continuations), and its patterns and columns take a few lines
// of every shape without harm.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "description/description_reader.h"
#include "fuzz_checks.h"
#include "matching/call_values.h"
#include "matching/record_matcher.h"

using namespace smdr::described;
using smdr::fuzz::Broken;
using smdr::fuzz::LinesOf;


static void CheckShape(const LineShape& shape) {
  for (int i = 0; i < kFieldCount; ++i) {
    if (!shape.byColumns || !shape.columns[i]) continue;
    const ColumnSpan& span = *shape.columns[i];
    if (span.first < 1 || span.last < span.first || span.last > kLongestLine) Broken("a column lies in a line", "");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DescriptionLoad load = ReadDescriptionText(text, "f.toml");
  if (!load.description) {
    if (!load.error.starts_with("f.toml:")) Broken("a refusal names the file", load.error);
    const size_t line = std::strtoul(load.error.c_str() + 7, nullptr, 10);
    if (line < 1 || line > LinesOf(text)) Broken("a refusal's line lies inside the text", load.error);
    return 0;
  }
  const Description& d = *load.description;
  if (!IsLayoutName(d.name)) Broken("the name is a layout name", d.name);
  for (const Field field : {Field::kStart, Field::kDuration, Field::kExtension}) {
    if (!d.Reads(field)) Broken("every call's fields are read", FieldName(field));
  }
  if (d.date.has_value() != d.Reads(Field::kDate)) Broken("a date format exactly when a date is read", d.name);
  if (d.longestLine < 1 || d.longestLine > kLongestLine) Broken("max_length within the buffer", d.name);
  if (d.continuations.size() > static_cast<size_t>(kMostContinuations)) Broken("a record's span is bounded", d.name);
  CheckShape(d.record);
  for (const LineShape& shape : d.continuations) CheckShape(shape);

  // The description read, a few lines through it: its patterns run under
  // their limits, its fields stay within their buffers.
  static const char* const kLines[] = {
      "12/14/26 08:03 201 0312345678 00:02:41",
      "14/12/2026,08:03:15,0:02:41,O,201,T01,0312345678,,3,EUR1.20,",
      "",
      "\"        08:10 \"    0312345679      00:30",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
  };
  RecordMatcher matcher(d);
  for (int pass = 0; pass < 2; ++pass) {
    for (const char* line : kLines) {
      const LineOutcome outcome = matcher.Take(line, static_cast<int>(std::strlen(line)), false);
      if (outcome.kind != LineKind::kRecord) continue;
      for (int i = 0; i < kFieldCount; ++i) {
        if (matcher.texts().length[i] > kLongestFieldText) Broken("a field fits its buffer", d.name);
      }
      CallValues values;
      const CallVerdict verdict = ReadCallValues(d, matcher.texts(), {2026, 12, 25, 12, 0, 0}, 0, values);
      if (verdict == CallVerdict::kCall && values.durationSeconds < 0) Broken("a duration is never negative", line);
    }
  }
  return 0;
}
