#include "detect/detector.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dates/civil_day.h"
#include "dates/date_fields.h"
#include "detect/layout_names.h"
#include "session/module_line_english.h"
#include "store/text_escape.h"

namespace smdr::host {

// A PBX's clock and the file's may differ by a time zone or so.
inline constexpr double kReferenceGraceDays = 1.0;
// A call dated further than this from the reference time (or now) and from
// the middle of the reading's own dates is no date the PBX printed.
inline constexpr double kPlausibleYearsDays = 5 * 365.25;
// No PBX prints a call of a day or more.
inline constexpr double kLongestPlausibleCallDays = 1.0;

// What one Run of the module makes of the sample.
struct SampleRun {
  std::string_view version;
  std::string_view parameter;
  std::string_view bytes;
  size_t position = 0;
  // The last line of a sample need not be ended; the module is given a line
  // end for it, as a whole input is.
  std::string_view closing;
  bool ended = false;

  uint64_t stored = 0;
  uint64_t rejected = 0;
  std::optional<ExampleCall> example;
  std::optional<double> latest;  // the latest plausible start
  uint64_t implausible = 0;
  uint64_t withPulses = 0;
  // A description's reading is held to more (its calls under a day, its
  // dates near the reference or near each other); the first module's
  // readings keep the measures they were always told apart by.
  bool described = false;
  uint64_t inversions = 0;
  double lastStart = 0;
  uint64_t digest = kDigestStart;
  uint64_t callDigest = kDigestStart;  // of the call being stored
  std::vector<double> starts;            // of the calls stored, plausible so far
  std::vector<uint64_t> lineCalls;

  // Which line the module is on: line ends read, a CR LF or LF CR once.
  uint64_t lineEnds = 0;
  bool lastWasLoneLineEnd = false;
  bool lastReadFailed = false;
  char lastChar = 0;

  static constexpr uint64_t kDigestStart = 14695981039346656037ull;

  void Digest(const void* data, size_t count) {
    const auto* byte = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
      digest ^= byte[i];
      digest *= 1099511628211ull;
      callDigest ^= byte[i];
      callDigest *= 1099511628211ull;
    }
  }

  void NoteRead(char c) {
    const bool lineEnd = c == '\r' || c == '\n';
    const bool partner = lastWasLoneLineEnd && lineEnd && c != lastChar;
    lastWasLoneLineEnd = lineEnd && !partner;
    if (lastWasLoneLineEnd) ++lineEnds;
    lastChar = c;
    lastReadFailed = false;
  }

  // The line a call stored now came from (0 for the first): the module
  // hands a line over once it has read the character after its end, which
  // may end the next line already.
  size_t CurrentLine() const {
    const uint64_t completed = lineEnds - (lastWasLoneLineEnd && !lastReadFailed ? 1 : 0);
    return completed == 0 ? 0 : static_cast<size_t>(completed - 1);
  }
};

// Digits, the signs a caller may dial, and the mask of hidden digits.
static bool IsDialable(std::string_view number) {
  return number.find_first_not_of("0123456789*#+Xx") == std::string_view::npos;
}

static SampleRun& RunOf(void* hostData) { return *static_cast<SampleRun*>(hostData); }

static void CopySetting(std::string_view setting, char* buffer, int32_t capacity) {
  const size_t count = std::min(setting.size(), static_cast<size_t>(capacity));
  std::memcpy(buffer, setting.data(), count);
  buffer[count] = '\0';
}

static int32_t SMDR_SLOT VersionSlot(void* hostData, char* buffer, int32_t capacity) {
  CopySetting(RunOf(hostData).version, buffer, capacity);
  return 0;
}

static int32_t SMDR_SLOT ParameterSlot(void* hostData, char* buffer, int32_t capacity) {
  CopySetting(RunOf(hostData).parameter, buffer, capacity);
  return 0;
}

static int32_t SMDR_SLOT ReadCharSlot(void* hostData, char* ch) {
  SampleRun& run = RunOf(hostData);
  if (run.position < run.bytes.size()) {
    *ch = run.bytes[run.position++];
    run.NoteRead(*ch);
    return SMDR_IO_OK;
  }
  if (!run.closing.empty()) {
    *ch = run.closing.front();
    run.closing.remove_prefix(1);
    run.NoteRead(*ch);
    return SMDR_IO_OK;
  }
  run.ended = true;
  run.lastReadFailed = true;
  return SMDR_IO_STOP;
}

static int32_t SMDR_SLOT IsStopRequestedSlot(void* hostData) { return RunOf(hostData).ended ? 1 : 0; }

static int32_t SMDR_SLOT StoreCallSlot(void* hostData, int32_t, const DateTimeValue* callDate,
                                       const DateTimeValue* callStart, const DateTimeSpan* duration,
                                       const char* extension, int32_t pulses, int32_t, int32_t,
                                       const char* dialedNumber) {
  SampleRun& run = RunOf(hostData);
  ++run.stored;
  if (run.stored > 1 && callStart->value < run.lastStart) ++run.inversions;
  run.lastStart = callStart->value;
  const bool future = run.latest && callStart->value > *run.latest;
  const bool endless = run.described && duration->value >= kLongestPlausibleCallDays;
  if (future || endless || !IsDialable(dialedNumber)) {
    ++run.implausible;
  } else {
    // By value: the contract's values are packed, their doubles aligned to 4.
    const double start = callStart->value;
    run.starts.push_back(start);
  }
  if (pulses != 0) ++run.withPulses;
  run.callDigest = SampleRun::kDigestStart;
  run.Digest(&callDate->value, sizeof callDate->value);
  run.Digest(&callStart->value, sizeof callStart->value);
  run.Digest(&duration->value, sizeof duration->value);
  run.Digest(extension, std::strlen(extension) + 1);
  run.Digest(&pulses, sizeof pulses);
  run.Digest(dialedNumber, std::strlen(dialedNumber) + 1);
  const size_t line = run.CurrentLine();
  if (run.lineCalls.size() <= line) run.lineCalls.resize(line + 1, 0);
  // 0 stands for no call; a digest of 0 is taken as 1.
  run.lineCalls[line] = run.callDigest == 0 ? 1 : run.callDigest;
  if (run.example) return 0;

  ExampleCall call;
  char date[11];
  FormatDate(CivilTimeOfDays(callDate->value), date);
  call.date = date;
  const CivilTime start = CivilTimeOfDays(callStart->value);
  char startText[8];
  std::snprintf(startText, sizeof startText, "%02d:%02d", start.hour % 100, start.minute % 100);
  call.start = startText;
  call.durationSeconds = SecondsOfSpan(duration->value);
  call.extension = extension;
  call.pulses = pulses;
  call.dialedNumber = dialedNumber;
  run.example = std::move(call);
  return 0;
}

// A wrong date, start time or duration, or neither pulses nor duration.
static int32_t SMDR_SLOT LogMessageSlot(void* hostData, const DateTimeValue*, const char* text) {
  if (RejectReasonOf(text)) ++RunOf(hostData).rejected;
  return 0;
}

// Days since 1899-12-30 of the local time `when`, the unit of the module's
// call starts.
static double LocalDaysOf(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  const int64_t unixDays = DayNumberOf({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  const int secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<double>(unixDays + 25569) + secondOfDay / 86400.0;
}

// Calls dated far from the reference time and far from the middle of the
// reading's own dates: a reading that took some other column for the year.
static uint64_t CallsFarInTime(std::vector<double> starts, double reference) {
  if (starts.empty()) return 0;
  std::nth_element(starts.begin(), starts.begin() + starts.size() / 2, starts.end());
  const double middle = starts[starts.size() / 2];
  uint64_t far = 0;
  for (const double start : starts) {
    const bool farFromReference = start < reference - kPlausibleYearsDays || start > reference + kPlausibleYearsDays;
    const bool farFromOthers = start < middle - kPlausibleYearsDays || start > middle + kPlausibleYearsDays;
    far += farFromReference && farFromOthers;
  }
  return far;
}

static LayoutReading ReadWith(const DetectCandidate& candidate, std::string_view bytes, const DetectOptions& options) {
  SampleRun sample;
  sample.version = candidate.version;
  sample.described = candidate.described;
  sample.parameter = options.parameter;
  sample.bytes = bytes;
  if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n') sample.closing = "\r\n";
  if (options.reference) sample.latest = LocalDaysOf(*options.reference) + kReferenceGraceDays;

  HostContext context{};
  context.hostData = &sample;
  context.GetVersionSetting = VersionSlot;
  context.GetParameterSetting = ParameterSlot;
  context.ReadChar = ReadCharSlot;
  context.IsStopRequested = IsStopRequestedSlot;
  context.StoreCall = StoreCallSlot;
  context.LogMessage = LogMessageSlot;
  context.connectionKind = 0;
  candidate.run(&context);

  LayoutReading reading;
  reading.layout = candidate.name;
  reading.described = candidate.described;
  reading.callsStored = sample.stored;
  reading.callsRejected = sample.rejected;
  const double reference = LocalDaysOf(options.reference.value_or(std::time(nullptr)));
  reading.implausibleCalls = sample.implausible;
  if (candidate.described) reading.implausibleCalls += CallsFarInTime(std::move(sample.starts), reference);
  reading.callsWithPulses = sample.withPulses;
  reading.orderInversions = sample.inversions;
  reading.example = std::move(sample.example);
  reading.callsDigest = sample.digest;
  reading.lineCalls = std::move(sample.lineCalls);
  return reading;
}

static uint64_t PlausibleCalls(const LayoutReading& reading) {
  return reading.callsStored - reading.implausibleCalls;
}

// Keeps the readings of the most `measure`.
template <typename Measure>
static void KeepMost(const std::vector<LayoutReading>& readings, std::vector<size_t>& level,
                     Measure measure) {
  uint64_t most = 0;
  for (const size_t i : level) most = std::max(most, measure(readings[i]));
  std::erase_if(level, [&](size_t i) { return measure(readings[i]) != most; });
}

// Keeps the readings of the least `measure`.
template <typename Measure>
static void KeepLeast(const std::vector<LayoutReading>& readings, std::vector<size_t>& level,
                      Measure measure) {
  uint64_t least = UINT64_MAX;
  for (const size_t i : level) least = std::min(least, measure(readings[i]));
  std::erase_if(level, [&](size_t i) { return measure(readings[i]) != least; });
}

std::vector<DetectCandidate> FirstModuleCandidates(RunFunction run) {
  std::vector<DetectCandidate> candidates;
  for (const std::string_view layout : kLayoutNames) {
    candidates.push_back({std::string(layout), run, std::string(layout), false});
  }
  return candidates;
}

Verdict DetectLayout(RunFunction run, std::string_view bytes, const DetectOptions& options) {
  return DetectAmong(FirstModuleCandidates(run), bytes, options);
}

// Some line both readings made a call of, and made different calls of.
static bool ReadSameLinesDifferently(const LayoutReading& a, const LayoutReading& b) {
  const size_t lines = std::min(a.lineCalls.size(), b.lineCalls.size());
  for (size_t i = 0; i < lines; ++i) {
    if (a.lineCalls[i] != 0 && b.lineCalls[i] != 0 && a.lineCalls[i] != b.lineCalls[i]) return true;
  }
  return false;
}

// The readings that leave the choice of `chosen` in doubt: a description's
// reading against any other (the first module's own readings are told apart
// by the measures above, as they always were) that makes other calls of some
// of the same lines and refuses or doubts no more of its calls.
static std::vector<size_t> DoubtsAbout(const std::vector<LayoutReading>& readings, size_t chosen,
                                       const std::vector<size_t>& level) {
  const LayoutReading& best = readings[chosen];
  std::vector<size_t> doubts;
  for (size_t i = 0; i < readings.size(); ++i) {
    const LayoutReading& other = readings[i];
    if (std::find(level.begin(), level.end(), i) != level.end()) continue;
    if (!best.described && !other.described) continue;
    if (PlausibleCalls(other) == 0) continue;
    if (other.implausibleCalls > best.implausibleCalls || other.callsRejected > best.callsRejected) continue;
    if (ReadSameLinesDifferently(best, other)) doubts.push_back(i);
  }
  return doubts;
}

Verdict DetectAmong(const std::vector<DetectCandidate>& candidates, std::string_view bytes,
                    const DetectOptions& options) {
  Verdict verdict;
  for (const DetectCandidate& candidate : candidates) verdict.readings.push_back(ReadWith(candidate, bytes, options));
  const std::vector<LayoutReading>& readings = verdict.readings;

  std::vector<size_t> level;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (PlausibleCalls(readings[i]) > 0) level.push_back(i);
  }
  if (level.empty()) return verdict;
  KeepMost(readings, level, PlausibleCalls);
  KeepLeast(readings, level, [](const LayoutReading& r) { return r.implausibleCalls; });
  KeepLeast(readings, level, [](const LayoutReading& r) { return r.callsRejected; });
  KeepMost(readings, level, [](const LayoutReading& r) { return r.callsWithPulses; });
  // One call out of order can be the PBX's clock being set; far fewer is
  // what tells a day-first from a month-first reading.
  uint64_t fewestInversions = UINT64_MAX;
  for (const size_t i : level) fewestInversions = std::min(fewestInversions, readings[i].orderInversions);
  std::erase_if(level, [&](size_t i) { return readings[i].orderInversions > 2 * fewestInversions; });

  for (const size_t i : level) verdict.candidates.push_back(readings[i].layout);
  // Readings that store the very same calls leave nothing to guess: any of
  // them stores what the PBX printed.
  verdict.identical = level.size() > 1 && std::all_of(level.begin(), level.end(), [&](size_t i) {
    return readings[i].callsDigest == readings[level.front()].callsDigest;
  });
  verdict.kind = level.size() == 1 || verdict.identical ? VerdictKind::kChosen : VerdictKind::kAmbiguous;
  if (verdict.kind == VerdictKind::kAmbiguous) return verdict;
  const std::vector<size_t> doubts = DoubtsAbout(readings, level.front(), level);
  if (doubts.empty()) return verdict;
  verdict.kind = VerdictKind::kAmbiguous;
  verdict.identical = false;
  verdict.candidates = {readings[level.front()].layout};
  for (const size_t i : doubts) verdict.candidates.push_back(readings[i].layout);
  return verdict;
}

std::function<bool(std::string_view lines)> EnoughToDecide(RunFunction run, DetectOptions options,
                                                           uint64_t calls) {
  return EnoughToDecide(FirstModuleCandidates(run), std::move(options), calls);
}

std::function<bool(std::string_view lines)> EnoughToDecide(std::vector<DetectCandidate> candidates,
                                                           DetectOptions options, uint64_t calls) {
  return [candidates = std::move(candidates), options = std::move(options), calls](std::string_view lines) {
    const Verdict verdict = DetectAmong(candidates, lines, options);
    if (verdict.kind != VerdictKind::kChosen) return false;
    return PlausibleCalls(*ReadingOf(verdict, verdict.candidates.front())) >= calls;
  };
}

std::optional<std::string> ChosenLayout(const Verdict& verdict) {
  if (verdict.kind != VerdictKind::kChosen) return std::nullopt;
  return verdict.candidates.front();
}

static std::string JoinedNames(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? " and " : ", ";
    joined += names[i];
  }
  return joined;
}

std::string DescribeVerdict(const Verdict& verdict) {
  switch (verdict.kind) {
    case VerdictKind::kChosen: {
      const LayoutReading& reading = *ReadingOf(verdict, verdict.candidates.front());
      std::string text = reading.layout + " (" + std::to_string(reading.callsStored) + " calls stored, " +
                         std::to_string(reading.callsRejected) + " rejected";
      if (verdict.candidates.size() > 1) {
        const std::vector<std::string> others(verdict.candidates.begin() + 1, verdict.candidates.end());
        text += "; " + JoinedNames(others) + (others.size() == 1 ? " reads" : " read") + " these lines identically";
      }
      return text + ")";
    }
    case VerdictKind::kAmbiguous: {
      // The first call in each reading shows which one the PBX meant.
      std::string text = "none (" + JoinedNames(verdict.candidates) + " read these lines equally well; the first call";
      for (size_t i = 0; i < verdict.candidates.size(); ++i) {
        const LayoutReading& reading = *ReadingOf(verdict, verdict.candidates[i]);
        text += i == 0 ? " " : " or ";
        text += reading.example->date + " " + reading.example->start + " as " + reading.layout;
      }
      return text + ")";
    }
    case VerdictKind::kNoCalls: {
      const bool anyStored = std::any_of(verdict.readings.begin(), verdict.readings.end(),
                                         [](const LayoutReading& r) { return r.callsStored > 0; });
      return anyStored ? "none (no layout reads a plausible call in these lines)"
                       : "none (no layout reads a call in these lines)";
    }
  }
  return "none";
}

static std::string DurationText(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

std::string DescribeExample(const ExampleCall& call) {
  std::string text = call.date + " " + call.start + ", " + DurationText(call.durationSeconds) + ", from ";
  AppendCp1250AsUtf8(text, call.extension);
  text += " to ";
  AppendCp1250AsUtf8(text, call.dialedNumber);
  text += ", " + std::to_string(call.pulses) + " pulses";
  return text;
}

const LayoutReading* ReadingOf(const Verdict& verdict, std::string_view layout) {
  for (const LayoutReading& reading : verdict.readings) {
    if (reading.layout == layout) return &reading;
  }
  return nullptr;
}

}  // namespace smdr::host
