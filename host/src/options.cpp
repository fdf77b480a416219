/*
 * Turns argv into a Command that names what to run and carries its options. ParseCommandLine hands
 * a leading "report" to ParseReport and otherwise feeds the arguments one option at a time to
 * TakeCollectOption, with ArgCursor keeping the place in argv. Rules that join several options are
 * left to CheckCollectOptions, which runs once the last argument is read, so options may come in
 * any order. The first mistake ends the parse, and its text travels back inside a Command of kind
 * kUsageError. Nothing is printed or opened here. The help and version texts at the end are fixed
 * strings.
 */
#include "options.h"

#include "sources/serial_source.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace smdr::host {

namespace {

// Walks argv; "--name value" and "--name=value" are both accepted.
class ArgCursor {
 public:
  // `first` is the argv index to begin at: 1 for collecting, 2 after the word "report". Only the
  // pointers are copied, so argv must outlive the cursor.
  ArgCursor(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}
  bool Done() const { return index_ >= args_.size(); }
  // The option name of the current argument, without any "=value".
  std::string_view Name() const {
    // Needs !Done(), since the index is not checked here. Only arguments with two dashes are
    // split, and at the first '=': "--input=a=b" has the name "--input" and keeps "a=b" as its
    // value, while "-q=1" stays whole and matches no option.
    std::string_view arg = args_[index_];
    const size_t equals = arg.find('=');
    return arg.starts_with("--") && equals != std::string_view::npos ? arg.substr(0, equals) : arg;
  }
  // Counts from 1 at the first argument the cursor was given. With `first` = 1 this equals the
  // argv index; ParseReport starts one later and adds 1 to make up for it.
  size_t Position() const { return index_ + 1; }
  bool HasInlineValue() const { return Name().size() != std::string_view(args_[index_]).size(); }
  // Takes the value of the current option; false when there is none.
  bool TakeValue(std::string& value) {
    std::string_view arg = args_[index_];
    const std::string_view name = Name();
    // A name shorter than the argument means an '=' was found. The + 1 steps over it, so "--db="
    // gives an empty value and still counts as having one.
    if (name.size() != arg.size()) {
      value = std::string(arg.substr(name.size() + 1));
      ++index_;
      return true;
    }
    // On false the cursor has not moved, so it still stands on the option that lacks a value.
    if (index_ + 1 >= args_.size()) return false;
    // The next argument is taken as it is, even when it begins with a dash; that is how "--input
    // -" reaches standard input.
    value = args_[index_ + 1];
    index_ += 2;
    return true;
  }
  void Skip() { ++index_; }

 private:
  std::vector<const char*> args_;
  size_t index_ = 0;
};

}  // namespace

// The whole text must be the number: for "9600x" from_chars stops at the 'x', ptr differs from end
// and the text is refused. A leading blank or '+' is refused too, and a number too large for int
// sets ec. `out` is written only on success, so a default in it survives a bad value.
static bool ParseInt(const std::string& text, int low, int high, int& out) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return false;
  out = value;
  return true;
}

// Checks the shape only, not the calendar: ten characters, dashes at indexes 4 and 7, digits in
// the other eight places.
static bool IsIsoDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Starts from a fresh Command, so options parsed before the mistake are dropped with it.
static Command UsageError(std::string message) {
  Command command;
  command.kind = CommandKind::kUsageError;
  command.error = std::move(message);
  return command;
}

// kNone marks that no source has been chosen yet. Any second source is refused, the same option
// given twice included.
static bool SetSource(CollectOptions& options, SourceKind kind, std::string& error) {
  if (options.source != SourceKind::kNone) {
    error = "choose one source: --input, --follow, --serial, --listen or --connect";
    return false;
  }
  options.source = kind;
  return true;
}

// Digits only, at least one, with no sign and no limit on length, because the caller keeps the
// text and not a number.
static bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One option of the collecting command; false with `error` set when it is wrong.
static bool TakeCollectOption(ArgCursor& args, CollectOptions& options, std::string& error) {
  // Kept before the cursor moves. `number` reports a bad value after TakeValue has already stepped
  // past the option, when args.Name() would give the next argument or read past the end.
  const std::string name(args.Name());
  // The three helpers below each move the cursor past what they accept and set `error` when they
  // return false, so the option lines can return their result directly.
  auto value = [&](std::string& out) {
    if (args.TakeValue(out)) return true;
    error = "option " + name + " needs a value";
    return false;
  };
  auto number = [&](int low, int high, int& out) {
    std::string text;
    if (!value(text)) return false;
    if (ParseInt(text, low, high, out)) return true;
    error = "option " + name + " takes a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  };
  // Refuses "--quiet=1" before anything changes; otherwise steps over the one argument and then
  // runs `apply`.
  auto flag = [&](auto apply) {
    if (args.HasInlineValue()) {
      error = "option " + name + " takes no value";
      return false;
    }
    args.Skip();
    apply();
    return true;
  };

  // Recognised only to be refused, with or without a value. The message does not repeat what was
  // typed, so the password is not echoed.
  if (name == "--password") {
    error = "the PBX password is never taken on the command line: put it in a file "
            "(--password-file FILE) or in the environment variable SMDR_PASSWORD";
    return false;
  }
  if (name == "--module") return value(options.modulePath);
  if (name == "--layout") return value(options.layout);
  // The value stays text. An empty one, as in "--zero-strip=", is refused here, so later an empty
  // zeroStrip can only mean that the option was not given.
  if (name == "--zero-strip") {
    if (!value(options.zeroStrip)) return false;
    if (IsDecimal(options.zeroStrip)) return true;
    error = "option --zero-strip takes a number of leading zeros, such as 1";
    return false;
  }
  if (name == "--password-file") return value(options.passwordFile);
  // The value is stored first and the source claimed second. A refused second source may thus have
  // overwritten a field, which does no harm because UsageError discards these options.
  if (name == "--input") return value(options.input) && SetSource(options, SourceKind::kFile, error);
  if (name == "--follow") {
    return value(options.followPath) && SetSource(options, SourceKind::kFollow, error);
  }
  if (name == "--serial") {
    return value(options.serialDevice) && SetSource(options, SourceKind::kSerial, error);
  }
  if (name == "--listen") {
    return value(options.listenAddress) && SetSource(options, SourceKind::kListen, error);
  }
  if (name == "--connect") {
    return value(options.connectAddress) && SetSource(options, SourceKind::kConnect, error);
  }
  if (name == "--baud") {
    // Two checks: the range catches text that is no sensible number, then IsStandardSerialSpeed
    // decides whether the speed itself is accepted.
    if (!number(50, 4000000, options.baud)) return false;
    if (IsStandardSerialSpeed(options.baud)) return true;
    error = "--baud " + std::to_string(options.baud) + " is not a standard serial speed (try 9600)";
    return false;
  }
  // The three timeouts are in milliseconds and go up to 3600000, one hour. Only --busy-timeout may
  // be 0.
  if (name == "--read-timeout") return number(10, 3600000, options.readTimeoutMs);
  if (name == "--login-timeout") return number(100, 3600000, options.loginTimeoutMs);
  if (name == "--busy-timeout") return number(0, 3600000, options.busyTimeoutMs);
  if (name == "--db") return value(options.dbPath);
  if (name == "--no-db") return flag([&] { options.noDb = true; });
  if (name == "--csv") return value(options.csvPath);
  if (name == "--jsonl") return value(options.jsonlPath);
  if (name == "--raw") return value(options.rawPath);
  if (name == "--log") return value(options.logPath);
  // --quiet and --verbose write the same field, so the later one on the command line wins.
  if (name == "--quiet" || name == "-q") return flag([&] { options.verbosity = 0; });
  if (name == "--verbose" || name == "-v") return flag([&] { options.verbosity = 2; });
  if (name == "--no-progress") return flag([&] { options.noProgress = true; });
  // A lone "-" is not an option name, so it counts as a stray argument. Stray arguments are
  // reported by position and not by text, which keeps a misplaced secret out of the message.
  if (name.starts_with("-") && name != "-") {
    error = "unknown option " + name + " (see smdr-host --help)";
  } else {
    error = "unexpected argument in position " + std::to_string(args.Position()) +
            " (see smdr-host --help)";
  }
  return false;
}

// Returns the text of the first rule broken, or an empty string when the options fit together.
static std::string CheckCollectOptions(const CollectOptions& options) {
  if (options.source == SourceKind::kNone) {
    return "say where the SMDR output comes from: --input FILE, --input -, --follow FILE, "
           "--serial DEVICE, --listen ADDRESS:PORT or --connect HOST:PORT (see smdr-host --help)";
  }
  // --zero-strip and --password-file exclude each other through this flag: the first is refused
  // with --connect, the second with every other source.
  const bool network = options.source == SourceKind::kConnect;
  if (network && !options.zeroStrip.empty()) {
    return "--zero-strip applies to plain links only: on a network link the module's "
           "parameter setting is the PBX password";
  }
  if (!network && !options.passwordFile.empty()) {
    return "--password-file applies to the network link (--connect) only";
  }
  // --raw does not count as an output here, as it holds received bytes and not calls.
  if (options.noDb && options.csvPath.empty() && options.jsonlPath.empty()) {
    return "--no-db needs --csv or --jsonl, or the calls would go nowhere";
  }
  if (options.csvPath == "-" && options.jsonlPath == "-") {
    return "--csv - and --jsonl - cannot both write to standard output";
  }
  return "";
}

// Reads the arguments after the word "report". Help wins as soon as it is met, but a mistake
// standing before it is reported first.
static Command ParseReport(int argc, char** argv) {
  Command command;
  command.kind = CommandKind::kReport;
  ArgCursor args(argc, argv, 2);
  while (!args.Done()) {
    const std::string name(args.Name());
    std::string value;
    if (name == "--help" || name == "-h") {
      command.kind = CommandKind::kReportHelp;
      return command;
    }
    if (name == "--csv") {
      args.Skip();
      command.report.csv = true;
      continue;
    }
    // Names are checked before TakeValue, so an unknown option is called unknown and not said to
    // lack a value. The four names listed here are the ones the branches below tell apart; a new
    // option with a value must be added in both places.
    if (name != "--db" && name != "--since" && name != "--until" && name != "--top") {
      if (name.starts_with("-")) return UsageError("unknown report option " + name);
      // For "smdr-host report x", Position() is 1 and the message says 2, the index of "x" in
      // argv.
      return UsageError("unexpected argument in position " + std::to_string(args.Position() + 1));
    }
    if (!args.TakeValue(value)) return UsageError("option " + name + " needs a value");
    if (name == "--db") {
      command.report.dbPath = value;
    } else if (name == "--top") {
      if (!ParseInt(value, 0, 100, command.report.topNumbers)) {
        return UsageError("--top takes a number from 0 to 100");
      }
    } else {
      // Only --since and --until are left at this point.
      if (!IsIsoDate(value)) return UsageError(name + " takes a date as YYYY-MM-DD");
      (name == "--since" ? command.report.since : command.report.until) = value;
    }
  }
  return command;
}

Command ParseCommandLine(int argc, char** argv) {
  // "report" counts only as the first argument. Anywhere later it is a stray argument, or the
  // value of the option before it.
  if (argc >= 2 && std::string_view(argv[1]) == "report") return ParseReport(argc, argv);
  Command command;
  command.kind = CommandKind::kCollect;
  ArgCursor args(argc, argv, 1);
  while (!args.Done()) {
    const std::string_view name = args.Name();
    if (name == "--help" || name == "-h") {
      command.kind = CommandKind::kHelp;
      return command;
    }
    if (name == "--version") {
      command.kind = CommandKind::kVersion;
      return command;
    }
    std::string error;
    if (!TakeCollectOption(args, command.collect, error)) return UsageError(error);
  }
  // Must follow the loop: "--zero-strip 1 --connect HOST:PORT" can only be refused once both have
  // been seen.
  if (std::string error = CheckCollectOptions(command.collect); !error.empty()) {
    return UsageError(error);
  }
  return command;
}

const char* CollectHelpText() {
  // The raw string ends at the first closing parenthesis followed directly by a double quote, so
  // the text must not contain that pair. The defaults quoted in it are typed by hand and have to
  // be changed together with the real ones.
  return R"(smdr-host: collects the calls a PBX prints on its SMDR output, through the
SMDR driver module, into a SQLite database (and, if you like, CSV or JSON lines).

Usage:
  smdr-host SOURCE [OPTIONS]
  smdr-host report [--db FILE] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--csv]

Quick start (import a saved SMDR log, then look at it):
  smdr-host --input pbx.log --db calls.db
  smdr-host report --db calls.db

Source (exactly one):
  --input FILE          import a saved SMDR log; "-" reads standard input.
                        The run ends by itself at the end of the input.
  --follow FILE         collect from a log file another program appends to,
                        following its rotation; runs until stopped
  --serial DEVICE       read a serial line (raw 8N1), e.g. /dev/ttyS0
    --baud N              line speed, default 9600
  --listen ADDR:PORT    accept a PBX that connects out and pushes its SMDR
                        output, e.g. 0.0.0.0:5100 (one connection at a time)
  --connect HOST:PORT   network link: connect to the PBX's SMDR port and log in.
                        The password comes from --password-file FILE or the
                        environment variable SMDR_PASSWORD, never from the
                        command line, and is never printed.
    --login-timeout MS    give up a login that gets no prompt, default 15000
  --read-timeout MS     a quiet line ends a pass of the module after this
                        long (serial, listen, network), default 1000

Module settings:
  --layout TEXT         the SMDR layout the PBX prints: "VER 2", "VER 21",
                        "VER 3", "VER 4", "VER 5", "VER A", "VER B", "VER C";
                        empty (the default) or anything else is layout 1
  --zero-strip N        plain links: leading zeros to strip from dialled numbers
  --module FILE         the driver module, default the libsmdr_driver.so
                        installed or built beside smdr-host

Where the calls go:
  --db FILE             SQLite database, table "calls", default calls.db
  --no-db               write no database (needs --csv or --jsonl)
  --csv FILE            also write the calls as CSV ("-" for standard output)
  --jsonl FILE          also write the calls as JSON lines ("-" for standard output)
  --busy-timeout MS     how long to wait for a busy database, default 5000
  --raw FILE            append every byte received from the PBX to FILE
                        (the login dialogue of --connect excepted)

Logging:
  --log FILE            the module's log lines go to FILE instead of stderr
  --quiet, -q           warnings and errors only
  --verbose, -v         also the host's link and storage details
  --no-progress         no progress line on a terminal during an import

Stopping: Ctrl-C or SIGTERM stops the module; every call handed over by then
is stored. A second Ctrl-C ends at once.

Exit status:
  0  the run ended cleanly (end of input, or stopped by a signal)
  1  the run failed: calls could not be stored, or an output failed
  2  the command line or a setting is wrong
  3  the driver module could not be loaded, or it has no "Run"
  4  the source could not be opened (file, device, address)
)";
}

// The two literals are joined by the compiler, so SMDR_HOST_VERSION must be defined as a quoted
// string.
const char* HostVersionText() { return "smdr-host " SMDR_HOST_VERSION; }

const char* ReportHelpText() {
  return R"(smdr-host report: calls per extension from a database smdr-host filled.

Usage:
  smdr-host report [--db FILE] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--top N] [--csv]

  --db FILE      the database, default calls.db
  --since DATE   only calls on or after DATE (the call's own date)
  --until DATE   only calls on or before DATE
  --top N        how many of the most dialled numbers to show, default 3
  --csv          CSV instead of an aligned table

Exit status: 0 printed, 1 the database could not be read, 2 wrong command line.
)";
}

}  // namespace smdr::host
