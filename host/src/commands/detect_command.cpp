// `smdr-host detect FILE|-`: which layout the PBX prints, as the module reads
// the first lines of a saved log with each of its layouts.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "commands/command.h"
#include "commands/common_options.h"
#include "detect/detector.h"
#include "detect/layout_catalog.h"
#include "detect/sample_reader.h"
#include "session/module_loader.h"
#include "session/exit_status.h"
#include "sources/file_source.h"

namespace smdr::host {

// Serves both as the cap on the sample and, in Detect, as the test for whether the whole input was
// read.
inline constexpr size_t kDetectLines = 2000;

// Filled by the parser and read by Detect. An empty module path stands for the default one, and an
// input of "-" for standard input.
struct DetectRequest {
  std::string input;
  std::string modulePath;
  std::string describedModulePath;
  std::string layoutsDirectory;
};

// Calls after the time the file was last written are no reading of it; a
// pipe was written up to now.
static std::optional<std::time_t> ReferenceTime(const std::string& input) {
  struct stat status = {};
  // When stat fails, the current time is used, just as for standard input.
  if (input != "-" && stat(input.c_str(), &status) == 0) return status.st_mtime;
  return std::time(nullptr);
}

static void PrintTable(const Verdict& verdict) {
  // The first column is at least 7 wide and grows to the longest layout name: a name of 12
  // characters makes it 12. The header and the rows share this width, which keeps them aligned. It
  // is an int because printf's * takes one.
  int width = 7;
  for (const LayoutReading& reading : verdict.readings) width = std::max(width, static_cast<int>(reading.layout.size()));
  std::printf("\n%-*s %7s %9s %12s  %s\n", width, "layout", "stored", "rejected", "implausible",
              "first call as this layout reads it");
  for (const LayoutReading& reading : verdict.readings) {
    const std::string example = reading.example ? DescribeExample(*reading.example) : "-";
    std::printf("%-*s %7llu %9llu %12llu  %s\n", width, reading.layout.c_str(),
                static_cast<unsigned long long>(reading.callsStored),
                static_cast<unsigned long long>(reading.callsRejected),
                static_cast<unsigned long long>(reading.implausibleCalls), example.c_str());
  }
}

// Loads both modules before it opens the input, so a module failure is reported first and nothing
// has been read by then. Each failure returns its own exit status. Both modules are locals of this
// function, so they outlast the detection that uses what their run() returns.
static int Detect(const DetectRequest& request) {
  DriverModule module;
  const std::string modulePath = request.modulePath.empty() ? DefaultModulePath() : request.modulePath;
  if (!module.Load(modulePath)) {
    std::fprintf(stderr, "smdr-host: %s\n", module.error().c_str());
    return kExitModule;
  }
  DriverModule described;
  const std::string describedPath =
      request.describedModulePath.empty() ? DefaultDescribedModulePath() : request.describedModulePath;
  if (!described.Load(describedPath)) {
    std::fprintf(stderr, "smdr-host: %s\n", described.error().c_str());
    return kExitModule;
  }
  const LayoutCatalog catalog = ReadLayoutCatalog(request.layoutsDirectory);
  // A bad layout description does not stop the detection; the remaining candidates still compete.
  // The warning goes to stderr, so the "best:" line stays first on standard output.
  for (const std::string& problem : catalog.problems) {
    std::fprintf(stderr, "smdr-host: warning: a layout description is left out: %s\n", problem.c_str());
  }
  FileSource source(request.input, 1000);
  std::string error;
  if (!source.Open(error)) {
    std::fprintf(stderr, "smdr-host: %s\n", error.c_str());
    return kExitSource;
  }
  SampleLimits limits;
  limits.maxLines = kDetectLines;
  const Sample sample = ReadSample(source, limits);

  DetectOptions options;
  // Must be set before DetectAmong, which receives it in `options` as the time to judge the dates
  // of calls against.
  options.reference = ReferenceTime(request.input);
  const Verdict verdict =
      DetectAmong(DetectCandidatesOf(catalog, module.run(), described.run()), sample.Lines(), options);
  const std::optional<std::string> chosen = ChosenLayout(verdict);
  // Without a chosen layout the same line carries the explanation instead, and the exit status
  // below tells a script which of the two it got.
  std::printf("best: %s\n", chosen ? chosen->c_str() : DescribeVerdict(verdict).c_str());
  PrintTable(verdict);
  // A sample of 1,999 lines is reported as all of the input. At 2,000 the cap was reached, and
  // whether more lines followed is not known, so the wording says "first" even if the log ends
  // exactly there.
  if (sample.lines < kDetectLines) {
    std::printf("\nread from all %zu lines\n", sample.lines);
  } else {
    std::printf("\nread from the first %zu lines\n", sample.lines);
  }
  return chosen ? kExitClean : kExitRunFailed;
}

void AddDetectCommand(CLI::App& app, CommandAction& action) {
  // Shared ownership keeps the request alive after this function returns: the options write into
  // it during parsing, and the action reads it later.
  auto request = std::make_shared<DetectRequest>();
  CLI::App* command = app.add_subcommand(
      "detect", "which layout (--layout) a saved SMDR log is in, as the modules read its first 2,000 lines with "
                "each layout (smdr-host layouts lists them)");
  command->add_option("input", request->input, "the saved log, or - for standard input")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& path) { return path == "-" ? std::string() : ReadableFile()(path); }, "FILE|-"));
  command->add_option("--module", request->modulePath,
                      "the driver module, default the libsmdr_driver.so installed or built beside smdr-host");
  command->add_option("--described-module", request->describedModulePath,
                      "the described-layouts module, default the libsmdr_described.so installed or built beside "
                      "smdr-host");
  command->add_option("--layouts-dir", request->layoutsDirectory,
                      "where the shipped layout descriptions are, default the share/smdr-host/layouts installed "
                      "beside smdr-host (or the checkout's layouts/)");
  command->footer(
      "The first line of the output names the layout (\"best: VER 3\") or says why none can be\n"
      "chosen; a table of every layout's reading follows. Calls dated after the file was last\n"
      "written (for standard input: after now) count as implausible.\n\n"
      "Exit status: 0 a layout was chosen, 1 none could be (no calls, or two layouts read the\n"
      "lines equally well), 2 wrong command line, 3 the module could not be loaded, 4 the input\n"
      "could not be opened.\n");
  // The callback only stores the action; Detect itself runs when main() calls it, after the whole
  // command line has been checked.
  command->callback([request, &action] { action = [request] { return Detect(*request); }; });
}

}  // namespace smdr::host
