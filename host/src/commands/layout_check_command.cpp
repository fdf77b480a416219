// `smdr-host layout check FILE.toml SAMPLE.log`: how the described-layouts
// module reads each line of a sample with a description, line by line, with
// the module's own reader, framing and matcher: the fields of each call, or
// why a line is no call; then a summary.
#include <cstdio>
#include <ctime>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "description/description_reader.h"
#include "matching/call_values.h"
#include "matching/line_source.h"
#include "matching/record_matcher.h"
#include "query/money.h"
#include "query/record_text.h"
#include "session/exit_status.h"

namespace smdr::host {

namespace d = smdr::described;

struct LayoutCheckRequest {
  std::string description;
  std::string sample;
  std::string now;  // "YYYY-MM-DD HH:MM[:SS]"; empty: the clock
  int zeroStrip = 0;
};

namespace {

// The sample through ReadChar, as the host hands it to the module; a last
// line without its line end gets one.
struct SampleFile {
  FILE* file = nullptr;
  // Once set, getc is not called again and what is left comes from closing alone.
  bool ended = false;
  // Starting as a line end makes an empty sample yield no bytes at all, instead of one blank line.
  char last = '\n';
  // The bytes still to hand out after the end of the file. It points into a string literal and
  // moves forward one byte per call, so nothing has to be freed.
  const char* closing = "";
};

// Hands out one byte per call; hostData must point to a SampleFile with an open file. EOF from
// getc means the end or a read error alike, and CheckLayout tells the two apart with ferror after
// the loop.
int32_t SMDR_SLOT ReadSampleChar(void* hostData, char* ch) {
  SampleFile& sample = *static_cast<SampleFile*>(hostData);
  if (!sample.ended) {
    const int c = std::getc(sample.file);
    if (c != EOF) {
      sample.last = static_cast<char>(c);
      *ch = sample.last;
      return SMDR_IO_OK;
    }
    sample.ended = true;
    // A sample ending in "42" with no line end gives '4', '2', '\r', '\n' and then SMDR_IO_STOP;
    // one that ends in '\n' or '\r' stops at once. Without this the last line would reach the
    // reader unfinished.
    if (sample.last != '\n' && sample.last != '\r') sample.closing = "\r\n";
  }
  // The pointer rests on the terminating NUL once closing is used up, so each later call stops
  // again.
  if (*sample.closing == '\0') return SMDR_IO_STOP;
  *ch = *sample.closing++;
  return SMDR_IO_OK;
}

// Each line read adds one to lines and, through VerdictOf, one to a single other counter. The rest
// therefore add up to lines: a record printed over two lines counts once as continued and once
// under the verdict of its last line.
struct Tally {
  uint64_t lines = 0, calls = 0, skipped = 0, notCalls = 0, continued = 0;
  uint64_t date = 0, time = 0, duration = 0;
};

// The bytes of the PBX and of the description, for a terminal.
std::string Shown(std::string_view bytes) { return ShownPbx(bytes); }

std::string CallText(const d::Description& description, const d::CallValues& values) {
  char head[96];
  std::snprintf(head, sizeof head, "call: %04d-%02d-%02d %02d:%02d:%02d, %lld s, ", values.year, values.month,
                values.day, values.hour, values.minute, values.second,
                static_cast<long long>(values.durationSeconds));
  std::string text = head;
  text += "extension " + Shown(values.extension) + ", dialled " + Shown(values.dialled) + ", " +
          std::string(d::DirectionName(values.direction));
  // Trunk, caller and account are left out when empty, while extension and dialled are printed
  // even then.
  if (!values.trunk.empty()) text += ", trunk " + Shown(values.trunk);
  if (!values.caller.empty()) text += ", caller " + Shown(values.caller);
  if (!values.account.empty()) text += ", account " + Shown(values.account);
  // Whether to print pulses depends on the description, not on the value, so a call with 0 pulses
  // still shows them when the field is read.
  if (description.Reads(d::Field::kPulses)) text += ", pulses " + std::to_string(values.pulses);
  // A negative cost means there is none to show; a cost of 0 is printed.
  if (values.costCents >= 0) text += ", cost " + FormatCents(values.costCents);
  return text;
}

// Words a refusal with the values that caused it and counts it under its reason. VerdictOf calls
// it for the three kWrong verdicts only; the other two would return an empty text and count
// nothing.
std::string RefusalText(d::CallVerdict verdict, const d::CallValues& v, Tally& tally) {
  char text[96] = "";
  switch (verdict) {
    case d::CallVerdict::kWrongDate:
      ++tally.date;
      std::snprintf(text, sizeof text, "rejected (date): %02d.%02d.%04d is no date", v.day, v.month, v.year);
      break;
    case d::CallVerdict::kWrongTime:
      ++tally.time;
      std::snprintf(text, sizeof text, "rejected (time): %02d:%02d:%02d is no time of day", v.printedHour, v.minute,
                    v.second);
      break;
    case d::CallVerdict::kWrongDuration:
      ++tally.duration;
      std::snprintf(text, sizeof text, "rejected (duration): %02d:%02d:%02d has minutes or seconds above 59",
                    v.hours, v.minutes, v.seconds);
      break;
    case d::CallVerdict::kCall:
    case d::CallVerdict::kNotACall:
      break;
  }
  return text;
}

// Fills fields from the --now text, or from the local time when that is empty. False means the
// text gives no valid date and time, and fields may then be partly filled.
bool ClockOf(const std::string& now, DateTimeFields& fields) {
  if (now.empty()) {
    const std::time_t moment = std::time(nullptr);
    std::tm local{};
    localtime_r(&moment, &local);
    // The C library counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and
    // becomes 2024 and 3.
    fields = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
    return true;
  }
  // Cleared first because a time without seconds leaves fields.second untouched, and it has to be
  // 0 then.
  fields = {};
  char end = 0;
  // The count of items read tells the forms apart: "2024-03-05 14:30" gives 5 and "2024-03-05
  // 14:30:15" gives 6. A character after the seconds lands in end and makes it 7, which is
  // refused. MakeDateTime must then accept the numbers, so month 13 fails although it scans.
  const int read = std::sscanf(now.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &fields.year, &fields.month, &fields.day,
                               &fields.hour, &fields.minute, &fields.second, &end);
  return (read == 5 || read == 6) && MakeDateTime(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                                   fields.second).status == kDateTimeValid;
}

// What one line is; the line's own text was printed above it.
std::string VerdictOf(const d::Description& description, const d::LineOutcome& outcome, d::RecordMatcher& matcher,
                      const d::SourceLine& line, const DateTimeFields& now, int zeroStrip, Tally& tally) {
  // Only kRecord leaves this switch to have its values read; the other kinds are settled by the
  // matcher's outcome alone.
  switch (outcome.kind) {
    case d::LineKind::kTooLong:
      ++tally.skipped;
      // For an overflowed line only the lower bound kLongestLine is printed, not line.length as if
      // it were the full length.
      return "skipped: longer than max_length " + std::to_string(description.longestLine) + " (" +
             (line.overflowed ? "over " + std::to_string(d::kLongestLine) : std::to_string(line.length)) +
             " characters)";
    case d::LineKind::kSkipped: {
      ++tally.skipped;
      // skipPattern counts from 0 and the message from 1, so index 0 is shown as pattern 1.
      const d::SkipPattern& skip = description.skip[static_cast<size_t>(outcome.skipPattern)];
      return "skipped: [line] skip pattern " + std::to_string(outcome.skipPattern + 1) + " '" + skip.source + "'";
    }
    case d::LineKind::kNotMatched:
      ++tally.notCalls;
      if (outcome.why[0] != '\0') return "not a call: " + Shown(outcome.why);
      return "not a call: matches no [record]";
    case d::LineKind::kRecordBegun:
      // No values are read yet: the verdict on the record appears under the line that completes
      // it.
      ++tally.continued;
      return "a record, continued on the next line";
    case d::LineKind::kRecord:
      break;
  }
  d::CallValues values;
  const d::CallVerdict verdict = d::ReadCallValues(description, matcher.texts(), now, zeroStrip, values);
  switch (verdict) {
    case d::CallVerdict::kCall:
      ++tally.calls;
      // Calls and the three kinds of refused record are kept as the matcher's previous record; one
      // judged kNotACall is not. The call comes after ReadCallValues has used the matcher's texts.
      matcher.KeepAsPrevious();
      return CallText(description, values);
    case d::CallVerdict::kNotACall:
      ++tally.notCalls;
      return "not a call: " + Shown(values.why);
    case d::CallVerdict::kWrongDate:
    case d::CallVerdict::kWrongTime:
    case d::CallVerdict::kWrongDuration:
      matcher.KeepAsPrevious();
      return RefusalText(verdict, values, tally);
  }
  return "";
}

}  // namespace

// Reads the description and the clock before opening the sample, so those early returns have no
// file to close. The lines' verdicts do not affect the exit status: a sample without a single call
// still ends in kExitClean.
static int CheckLayout(const LayoutCheckRequest& request) {
  const d::DescriptionLoad load = d::ReadDescriptionFile(request.description);
  if (!load.description) {
    std::fprintf(stderr, "smdr-host: %s\n", Shown(load.error).c_str());
    return kExitUsage;
  }
  const d::Description& description = *load.description;
  DateTimeFields now{};
  if (!ClockOf(request.now, now)) {
    std::fprintf(stderr, "smdr-host: --now takes a date and time: YYYY-MM-DD HH:MM[:SS]\n");
    return kExitUsage;
  }
  SampleFile sample;
  sample.file = std::fopen(request.sample.c_str(), "rb");
  if (sample.file == nullptr) {
    std::fprintf(stderr, "smdr-host: cannot open %s\n", Shown(request.sample).c_str());
    return kExitSource;
  }
  std::printf("layout %s: %s\n\n", description.name.c_str(), Shown(description.title).c_str());
  // The context keeps only the address of sample, so sample has to outlive the loop that reads
  // through it.
  HostContext context{};
  context.hostData = &sample;
  context.ReadChar = ReadSampleChar;
  // The source and the matcher are made once, outside the loop, because a record may span lines
  // and the matcher has to remember what was begun.
  d::LineSource source;
  d::RecordMatcher matcher(description);
  Tally tally;
  // The line on which the waiting record began, 0 for none; lines are numbered from 1, so 0 is
  // free. Further continuation lines do not change it.
  uint64_t recordBegunAt = 0;
  for (;;) {
    const d::SourceLine line = d::NextLine(source, context);
    if (!line.hasLine) break;
    ++tally.lines;
    std::printf("%5llu  %s\n", static_cast<unsigned long long>(tally.lines),
                Shown(std::string_view(source.buffer, static_cast<size_t>(line.length))).c_str());
    const d::LineOutcome outcome = matcher.Take(source.buffer, line.length, line.overflowed);
    if (outcome.droppedRecord) {
      std::printf("       (the record begun on line %llu is no call: this line does not continue it)\n",
                  static_cast<unsigned long long>(recordBegunAt));
      recordBegunAt = 0;
    }
    // A skipped line leaves a record begun waiting for its continuation.
    if (outcome.kind == d::LineKind::kRecordBegun && recordBegunAt == 0) recordBegunAt = tally.lines;
    if (outcome.kind == d::LineKind::kRecord || outcome.kind == d::LineKind::kNotMatched) recordBegunAt = 0;
    std::printf("       %s\n",
                VerdictOf(description, outcome, matcher, line, now, request.zeroStrip, tally).c_str());
    // Tested last, so the line that came with the failure is still counted and gets its verdict.
    if (line.failure != 0) break;
  }
  // Has to be asked before fclose, after which the stream may not be used.
  const bool failed = std::ferror(sample.file) != 0;
  std::fclose(sample.file);
  std::printf("\n%llu lines: %llu calls, %llu skipped, %llu not a call, %llu rejected (date %llu, time %llu, "
              "duration %llu)",
              static_cast<unsigned long long>(tally.lines), static_cast<unsigned long long>(tally.calls),
              static_cast<unsigned long long>(tally.skipped), static_cast<unsigned long long>(tally.notCalls),
              static_cast<unsigned long long>(tally.date + tally.time + tally.duration),
              static_cast<unsigned long long>(tally.date), static_cast<unsigned long long>(tally.time),
              static_cast<unsigned long long>(tally.duration));
  if (tally.continued > 0) {
    std::printf(", %llu continued on the next line", static_cast<unsigned long long>(tally.continued));
  }
  std::printf("\n");
  // The summary of what could be read is already printed by now; the failure only adds the message
  // and the exit status.
  if (failed) {
    std::fprintf(stderr, "smdr-host: cannot read %s to its end\n", Shown(request.sample).c_str());
    return kExitSource;
  }
  return kExitClean;
}

void AddLayoutCheckCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<LayoutCheckRequest>();
  CLI::App* layout = app.add_subcommand("layout", "work on a layout description: layout check FILE.toml SAMPLE.log");
  // Makes `layout` without `check` a command line error instead of a run that does nothing.
  layout->require_subcommand(1);
  CLI::App* check = layout->add_subcommand(
      "check", "how the described-layouts module reads each line of a sample with a description");
  check->add_option("description", request->description, "the layout description (TOML)")->required()
      ->check(ReadableFile());
  check->add_option("sample", request->sample, "lines as the PBX prints them, e.g. a --raw capture")->required()
      ->check(ReadableFile());
  check->add_option("--now", request->now,
                    "the clock for dates printed without a year, YYYY-MM-DD HH:MM[:SS] (default: now)");
  check->add_option("--zero-strip", request->zeroStrip, "leading zeros to strip from dialled numbers")
      ->check(CLI::Range(0, 255));
  check->footer(
      "Each line of the sample, then what it is: a call with its fields, a line a skip pattern or\n"
      "max_length skips, a call refused for an impossible date, time or duration (it goes to the\n"
      "rejected lines), or not a call and why. A summary ends it.\n\n"
      "Exit status: 0 the description was read (whatever the lines are), 2 the description is wrong\n"
      "(FILE:LINE and what is wrong on standard error) or a wrong command line, 4 the sample cannot be read.\n");
  // Parsing only stores the action, which runs later. The lambdas hold the shared_ptr by value,
  // keeping the request alive after this function returns; action is held by reference and must
  // outlive the parse.
  check->callback([request, &action] { action = [request] { return CheckLayout(*request); }; });
}

}  // namespace smdr::host
