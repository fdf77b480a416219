// smdr-pbx-sim: a PBX's SMDR port for trying and testing the network link.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "session/password.h"
#include "pbx_port.h"
#include "sim_options.h"
#include "session/stop_signal.h"

// The lines of the calls file, whatever their line ends.
static bool ReadLines(const std::string& path, std::vector<std::string>& lines) {
  // Binary mode hands the line ends over untouched, as the loop below tells them apart itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  std::string line;
  for (size_t i = 0; i < all.size(); ++i) {
    const char c = all[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // Skipping the LF makes CR LF one line end instead of two: "a\r\nb\rc" gives a, b and c, while
    // "a\n\nb" keeps its empty middle line.
    if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  // A last line without a line end still counts, but a final line end adds no empty line.
  if (!line.empty()) lines.push_back(line);
  return true;
}

int main(int argc, char** argv) {
  using namespace smdr;
  sim::SimOptions options;
  bool help = false;
  std::string error;
  if (!sim::ParseSimOptions(argc, argv, options, help, error)) {
    fprintf(stderr, "smdr-pbx-sim: %s\n", error.c_str());
    return 2;
  }
  if (help) {
    fputs(sim::SimHelpText(), stdout);
    return 0;
  }
  std::string password;
  std::string warning;
  if (!host::ReadPbxPassword(options.passwordFile, password, warning, error)) {
    fprintf(stderr, "smdr-pbx-sim: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  if (!ReadLines(options.callsFile, lines)) {
    fprintf(stderr, "smdr-pbx-sim: cannot read %s\n", options.callsFile.c_str());
    return 2;
  }
  // Installed before the port opens, so that a stop signal ends Serve's loop and the delivered
  // count is still printed.
  host::InstallStopSignals();
  sim::PbxPort port(options, lines, password);
  if (!port.Listen(error)) {
    fprintf(stderr, "smdr-pbx-sim: %s\n", error.c_str());
    return 4;
  }
  // Returns on a stop request or a failed poll, not when the lines run out. The exit status is 0
  // even if some were not delivered.
  const size_t delivered = port.Serve();
  fprintf(stderr, "smdr-pbx-sim: delivered %zu of %zu lines\n", delivered, lines.size());
  return 0;
}
