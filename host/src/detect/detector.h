// Which layout a PBX prints, found by the module itself: it reads the same
// sample once per layout, and the readings are compared. The host has no
// reading of a layout of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/module_loader.h"

namespace smdr::host {

using RunFunction = RunEntry;

// The first call a layout stored, as it read it.
struct ExampleCall {
  std::string date;   // YYYY-MM-DD
  std::string start;  // HH:MM
  int64_t durationSeconds = 0;
  std::string extension;  // Windows-1250, as handed over
  int32_t pulses = 0;
  std::string dialedNumber;  // Windows-1250, as handed over
};

struct LayoutReading {
  std::string layout;  // one of kLayoutNames, or a description's name
  bool described = false;  // read by the described-layouts module
  uint64_t callsStored = 0;
  // Read as calls but refused: a wrong date, start time or duration, or
  // neither pulses nor duration.
  uint64_t callsRejected = 0;
  std::optional<ExampleCall> example;
  // Calls stored that no PBX prints: a dialled number of anything but
  // digits, *, #, + and the mask X (another layout's incoming-call line, a
  // ring time taken for the number), or a start more than a day after the
  // reference time.
  uint64_t implausibleCalls = 0;
  // Calls stored with metering pulses: a layout that reads none drops a
  // column that another one reads.
  uint64_t callsWithPulses = 0;
  // Calls stored that start before the call stored just before them; a PBX
  // prints its calls in time order.
  uint64_t orderInversions = 0;
  uint64_t callsDigest = 0;  // of every call stored, in order
  // The digest of the call each line of the sample gave, 0 for a line that
  // gave none (the line that completed the call: a record's last line).
  std::vector<uint64_t> lineCalls;
};

enum class VerdictKind {
  kChosen,     // candidates holds the layout chosen first, then any that read identically
  kAmbiguous,  // candidates holds the layouts the sample cannot tell apart
  kNoCalls,    // no layout stored a call
};

struct Verdict {
  VerdictKind kind = VerdictKind::kNoCalls;
  std::vector<std::string> candidates;
  // Several candidates stored the very same calls (the module reads layouts
  // A and C alike): the first is chosen, since any of them stores the same.
  bool identical = false;
  std::vector<LayoutReading> readings;  // one per layout, in the order of the candidates
};

// One layout to try: the module that reads it and its version setting.
struct DetectCandidate {
  std::string name;
  RunFunction run = nullptr;
  std::string version;     // the name itself, or a description file's path
  bool described = false;  // the described-layouts module
};

// The first module's nine layouts, in the order of kLayoutNames.
std::vector<DetectCandidate> FirstModuleCandidates(RunFunction run);

struct DetectOptions {
  // The parameter setting of every Run (a plain link: the zero-strip count).
  // The module keeps the last count a plain-link Run read, so a host that
  // goes on with a network link leaves this at "0", as when just loaded.
  std::string parameter = "0";
  // The time the sample was written by, e.g. a file's modification time;
  // a reading with calls after it is the less plausible one.
  std::optional<std::time_t> reference;
};

// Runs `run` once per layout over `bytes` (a fresh Run each, on a plain link)
// and chooses: most plausible calls stored, then fewest implausible ones,
// then fewest rejected, then most with pulses, then far fewer order
// inversions (less than half).
// Readings still level make the verdict ambiguous; no plausible call in any
// reading gives no verdict. Not while another Run of the same module runs:
// the module keeps its zero-strip count in one place.
Verdict DetectLayout(RunFunction run, std::string_view bytes, const DetectOptions& options = {});

// The same over any layouts, those of both modules among them. Readings of a
// description are also held against the reading that ranks first: one that
// reads some of the same lines to other calls, and is no worse by the calls
// it refuses or finds implausible, leaves the verdict ambiguous (a reading
// of more lines by a looser description is no sign it is the PBX's). Where
// two readings store the very same calls, the earlier candidate is chosen.
Verdict DetectAmong(const std::vector<DetectCandidate>& candidates, std::string_view bytes,
                    const DetectOptions& options = {});

// For SampleLimits::enough on a live source: true once the lines read so far
// give a chosen layout with at least `calls` plausible calls.
std::function<bool(std::string_view lines)> EnoughToDecide(RunFunction run, DetectOptions options,
                                                           uint64_t calls = 20);
std::function<bool(std::string_view lines)> EnoughToDecide(std::vector<DetectCandidate> candidates,
                                                           DetectOptions options, uint64_t calls = 20);

// The layout to collect with, or none when the verdict chose none.
std::optional<std::string> ChosenLayout(const Verdict& verdict);

// One line for people: "VER 3 (325 calls stored, 26 rejected)",
// "none (VER 1 and VER 5 read these lines equally well; the first call
// 2024-03-05 09:17 as VER 1 or 2024-05-03 09:17 as VER 5)",
// "VER A (292 calls stored, 18 rejected; VER C reads these lines identically)",
// "none (no layout reads a call in these lines)".
std::string DescribeVerdict(const Verdict& verdict);

// "2024-03-05 10:00, 00:02:40, from 208 to 0992052994, 9 pulses", as UTF-8
// with control bytes escaped.
std::string DescribeExample(const ExampleCall& call);

// The reading of `layout`, or null.
const LayoutReading* ReadingOf(const Verdict& verdict, std::string_view layout);

}  // namespace smdr::host
