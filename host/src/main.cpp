// smdr-host: the reference host of the SMDR driver module.
#include <cstdio>

#include "collect.h"
#include "options.h"
#include "report.h"

int main(int argc, char** argv) {
  using namespace smdr::host;
  const Command command = ParseCommandLine(argc, argv);
  switch (command.kind) {
    case CommandKind::kHelp:
      fputs(CollectHelpText(), stdout);
      return kExitClean;
    case CommandKind::kReportHelp:
      fputs(ReportHelpText(), stdout);
      return kExitClean;
    case CommandKind::kVersion:
      puts(HostVersionText());
      return kExitClean;
    case CommandKind::kUsageError:
      fprintf(stderr, "smdr-host: %s\n", command.error.c_str());
      return kExitUsage;
    case CommandKind::kReport:
      return PrintReport(command.report);
    case CommandKind::kCollect:
      return Collect(command.collect);
  }
  return kExitUsage;
}
