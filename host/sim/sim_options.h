// The command line of smdr-pbx-sim.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace smdr::sim {

struct SimOptions {
  std::string listen = "127.0.0.1:0";
  std::string portFile;
  std::string callsFile;
  std::string lineEnd = "\r\n";
  int paceMs = 0;
  std::set<uint64_t> dropAfter;  // drop the connection once these many lines are out
  std::string passwordFile;
  int loginTimeoutMs = 30000;
  uint64_t resend = 0;  // after a re-login, send the last N lines delivered again
  bool verbose = false;
};

// False with `error` set on a wrong command line; `help` set for --help.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, bool& help, std::string& error);

const char* SimHelpText();

}  // namespace smdr::sim
