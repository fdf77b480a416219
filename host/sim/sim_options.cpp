/*
 * Turns the command line into SimOptions, one argument at a time, and holds the help text. Parsing
 * stops at the first wrong argument with a message in `error`; flags are handled first, and every
 * other option takes the next argument as its value. Options read before a failure stay set, so
 * the result is complete only when ParseSimOptions returns true without `help`. Numbers go through
 * ParseNumber, with each option's own range checked beside the call.
 */
#include "sim_options.h"

#include <charconv>

#include "sources/endpoint.h"
#include <string_view>

namespace smdr::sim {

// The whole text must be digits. from_chars stops at the first other character, so comparing ptr
// with the end refuses "12ms", while ec refuses an empty text and values beyond 64 bits.
static bool ParseNumber(std::string_view text, uint64_t& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

static bool ParseDropList(const std::string& text, std::set<uint64_t>& drops) {
  size_t start = 0;
  // With <= an empty last item is still parsed, and so refused: "5," leaves start at 2, the size.
  // For "5,12" start goes 0, 2, 5 and the loop ends.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    uint64_t value = 0;
    if (!ParseNumber(std::string_view(text).substr(start, comma - start), value) || value == 0) return false;
    // The set sorts the counts and merges duplicates, so "12,5,5" equals "5,12". Counts before a
    // bad item stay in the set.
    drops.insert(value);
    start = comma + 1;
  }
  return true;
}

bool ParseSimOptions(int argc, char** argv, SimOptions& options, bool& help, std::string& error) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      // Returning at once lets --help work without --calls; later arguments are not looked at.
      help = true;
      return true;
    }
    if (name == "--verbose") {
      options.verbose = true;
      continue;
    }
    // Tested before the check for a missing value, so that this message appears even when
    // --password is the last argument.
    if (name == "--password") {
      error = "the password is never taken on the command line: use --password-file or SMDR_PASSWORD";
      return false;
    }
    if (i + 1 >= argc) {
      error = "option " + name + " needs a value";
      return false;
    }
    // Taken as it is, dashes included: "--calls --verbose" names a file called --verbose.
    const std::string value = argv[++i];
    uint64_t number = 0;
    if (name == "--listen") {
      host::Endpoint endpoint;
      uint64_t port = 0;
      if (!host::ParseEndpoint(value, endpoint) || !ParseNumber(endpoint.port, port) || port > 65535) {
        error = "--listen takes ADDRESS:PORT with a port from 0 (a free port) to 65535, not \"" + value + "\"";
        return false;
      }
      options.listen = value;
    } else if (name == "--port-file") {
      options.portFile = value;
    } else if (name == "--calls") {
      options.callsFile = value;
    } else if (name == "--password-file") {
      options.passwordFile = value;
    } else if (name == "--line-end") {
      if (value == "crlf") options.lineEnd = "\r\n";
      else if (value == "cr") options.lineEnd = "\r";
      else if (value == "lf") options.lineEnd = "\n";
      else {
        error = "--line-end takes crlf, cr or lf";
        return false;
      }
    } else if (name == "--pace") {
      if (!ParseNumber(value, number) || number > 3600000) {
        error = "--pace takes milliseconds between lines";
        return false;
      }
      // The limit of 3600000 fits an int, so the cast loses nothing. Unlike the login timeout, a
      // pace may be 0.
      options.paceMs = static_cast<int>(number);
    } else if (name == "--login-timeout") {
      if (!ParseNumber(value, number) || number == 0 || number > 3600000) {
        error = "--login-timeout takes milliseconds";
        return false;
      }
      options.loginTimeoutMs = static_cast<int>(number);
    } else if (name == "--resend") {
      if (!ParseNumber(value, number) || number > 1000000) {
        error = "--resend takes a number of lines";
        return false;
      }
      options.resend = number;
    } else if (name == "--drop-after") {
      if (!ParseDropList(value, options.dropAfter)) {
        error = "--drop-after takes line counts such as 5 or 5,12";
        return false;
      }
    } else {
      error = "unknown option " + name.substr(0, name.find('=')) + " (see smdr-pbx-sim --help)";
      return false;
    }
  }
  // Checked after the loop because options come in any order; an empty value counts as missing.
  if (options.callsFile.empty()) {
    error = "say which lines to stream: --calls FILE";
    return false;
  }
  return true;
}

const char* SimHelpText() {
  return R"(smdr-pbx-sim: a PBX's SMDR port on a loopback address, for trying and
testing smdr-host's network link.

Usage:
  smdr-pbx-sim --calls FILE [OPTIONS]

It prompts "-", reads a line, prompts "-" again, reads the user name "SMDR",
prompts "Enter Password:" and checks the password; then it streams the lines
of FILE. Lines that fall due while no client is logged in wait for the next
login. One client at a time.

  --calls FILE          the SMDR lines to stream, one per line
  --listen ADDR:PORT    a loopback address, default 127.0.0.1:0 (a free port)
  --port-file FILE      write the port actually bound to FILE
  --password-file FILE  the password to expect (else SMDR_PASSWORD)
  --line-end crlf|cr|lf how lines end, default crlf
  --pace MS             one line every MS milliseconds, default 0 (all at once)
  --drop-after N[,M..]  drop the connection once N (then M...) lines are out
  --resend N            after a re-login, send the last N lines delivered again
                        (as a PBX that replays its buffer does)
  --login-timeout MS    drop a client that has not logged in after MS, default 30000
  --verbose             log every line sent

SIGINT or SIGTERM ends it; it then reports how many lines it delivered.
)";
}

}  // namespace smdr::sim
