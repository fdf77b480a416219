// The collecting run's options, on the application itself.
#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "collect/collect.h"
#include "commands/command.h"
#include "commands/common_options.h"
#include "description/description_reader.h"
#include "detect/layout_catalog.h"
#include "detect/layout_names.h"
#include "session/module_loader.h"
#include "commands/forward_options.h"
#include "sources/serial_source.h"
#include "web/metrics_endpoint.h"
#include "collect/options.h"
#include "session/exit_status.h"
#include "session/host_version.h"

namespace smdr::host {

// Makes sure that exactly one kind of source is chosen, which KindOf relies on.
static void CheckSources(const CollectOptions& options) {
  // Each test adds 0 or 1, so several --input files count as one source: two inputs give 1, while
  // --follow with --serial gives 2 and is refused below.
  const int chosen = !options.inputs.empty() + !options.followPath.empty() + !options.serialDevice.empty() +
                     !options.listenAddress.empty() + !options.connectAddress.empty();
  if (chosen == 0) {
    throw CLI::ValidationError(
        "say where the SMDR output comes from: --input FILE, --input -, --follow FILE, --serial DEVICE, "
        "--listen ADDRESS:PORT or --connect HOST:PORT (see smdr-host --help)");
  }
  if (chosen > 1) {
    throw CLI::ValidationError("choose one source: --input, --follow, --serial, --listen or --connect");
  }
  // Standard input has to be the only input. Giving "-" twice is refused as well, since it makes
  // two inputs of which at least one is "-".
  int stdinCount = 0;
  for (const std::string& input : options.inputs) stdinCount += input == "-";
  if (stdinCount > 0 && options.inputs.size() > 1) {
    throw CLI::ValidationError("--input - (standard input) cannot be mixed with other inputs");
  }
}

// The order of the tests has no effect once CheckSources has passed, because only one of them can
// then be true, and kNone cannot come out.
static SourceKind KindOf(const CollectOptions& options) {
  if (!options.inputs.empty()) return SourceKind::kFile;
  if (!options.followPath.empty()) return SourceKind::kFollow;
  if (!options.serialDevice.empty()) return SourceKind::kSerial;
  if (!options.listenAddress.empty()) return SourceKind::kListen;
  if (!options.connectAddress.empty()) return SourceKind::kConnect;
  return SourceKind::kNone;
}

// A description is read with the module's own reader before the module
// gets it: a wrong one is refused here with its FILE:LINE.
static void CheckDescription(CollectOptions& options, const std::string& path) {
  // The file is read before the source is looked at, so a broken description is reported as such
  // even on a network link. The test below needs options.source, which CheckCollectOptions sets
  // before it calls CheckLayout.
  const described::DescriptionLoad load = described::ReadDescriptionFile(path);
  if (!load.description) throw CLI::ValidationError(load.error);
  if (options.source == SourceKind::kConnect) {
    throw CLI::ValidationError(
        "a described layout cannot be read on the network link: its module performs no login. A PBX that "
        "sends its SMDR output on a port without a login: --listen, or a capture imported with --input");
  }
  // The overload with an error code does not throw when the working folder cannot be determined;
  // the path is then kept as typed. Otherwise it is made absolute and tidied as text alone,
  // without looking at the disk: /srv/a/../b.toml becomes /srv/b.toml.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  options.descriptionPath = ec ? path : absolute.lexically_normal().string();
  // The description's own name becomes the layout's name. ReadSettings still checks its length but
  // gives the module the path, because descriptionPath is no longer empty.
  options.layout = load.description->name;
}

// The layout: a name one of the modules knows, a description of the
// user's own, or auto, which an import chooses by itself. A live source must
// be told: its first calls are no sample to wait for without being asked.
static void CheckLayout(CollectOptions& options) {
  // A description file settles the layout alone; together with --layout it is refused instead of
  // one silently winning.
  if (!options.layoutFile.empty()) {
    if (!options.layout.empty()) throw CLI::ValidationError("--layout and --layout-file: give one of them");
    CheckDescription(options, options.layoutFile);
    return;
  }
  // Standard input given as --input - is of kind kFile as well and so also defaults to auto.
  if (options.layout.empty()) {
    if (options.source != SourceKind::kFile) {
      throw CLI::ValidationError("--layout: say which layout the PBX prints (" + LayoutNameList() +
                                 ") or --layout auto; smdr-host detect FILE names it from a saved log");
    }
    options.layout = std::string(kAutoLayout);
    return;
  }
  const LayoutArgument layout = ParseLayoutArgument(options.layout);
  switch (layout.kind) {
    // Not a name of the parser's own, so it may be that of a shipped description. The catalog is
    // read only in this case, which also means that a name the parser knows wins over a
    // description of the same name.
    case LayoutArgument::Kind::kRefused: {
      const LayoutCatalog catalog = ReadLayoutCatalog(options.layoutsDirectory);
      const CatalogLayout* described = FindLayout(catalog, options.layout);
      // The null test has to come first. A catalog entry that belongs to another module is refused
      // like an unknown name, since there is no description file to read for it.
      if (described == nullptr || described->module != LayoutModule::kDescribed) {
        // The value itself stays out of the message: it may hold anything.
        throw CLI::ValidationError("--layout takes one of " + LayoutNameList() +
                                   ", auto, or the name of a shipped layout description (smdr-host layouts "
                                   "lists them); a description of your own: --layout-file FILE");
      }
      CheckDescription(options, described->path);
      return;
    }
    // Asking for auto outright is allowed on every source but the network link, live ones
    // included; only leaving the layout out is limited to imports.
    case LayoutArgument::Kind::kAuto:
      if (options.source == SourceKind::kConnect) {
        throw CLI::ValidationError(
            "--layout auto cannot work on the network link: the module logs in before any call line arrives. "
            "Name the layout; smdr-host detect FILE tells it from a saved log (for instance a --raw capture)");
      }
      options.layout = std::string(kAutoLayout);
      return;
    case LayoutArgument::Kind::kLayout:
      // The parser's form of the name replaces the typed one, so later code need not care about
      // letter case.
      options.layout = layout.name;
      return;
  }
}

// Without --metrics the options that belong to it are refused, so that a forgotten address does
// not pass unnoticed. With it, ListenRulesProblem judges the whole set and returns an empty text
// when there is nothing to object to.
static void CheckMetricsOptions(const CollectOptions& options) {
  const web::ListenRules& metrics = options.metrics;
  if (metrics.listen.empty()) {
    if (!metrics.passwordFile.empty() || !metrics.tlsCert.empty() || !metrics.tlsKey.empty() || metrics.insecureHttp) {
      throw CLI::ValidationError("--metrics-password-file, --metrics-tls-cert, --metrics-tls-key and "
                                 "--metrics-insecure-http go with --metrics HOST:PORT");
    }
    return;
  }
  const std::string problem = web::ListenRulesProblem(metrics, web::kMetricsOptionNames);
  if (!problem.empty()) throw CLI::ValidationError(problem);
}

// Checks that need several options at once; CLI11 has checked each alone.
static void CheckCollectOptions(CollectOptions& options) {
  // The first steps build on each other: one source is established, then its kind is stored, and
  // only then can the layout and the tests below ask for that kind.
  CheckSources(options);
  // Filled in here and not as the option's default, so an empty --site gets the machine's name
  // too.
  if (options.site.empty()) options.site = DefaultSiteName();
  options.source = KindOf(options);
  const bool network = options.source == SourceKind::kConnect;
  if (!options.followRotated.empty() && options.source != SourceKind::kFollow) {
    throw CLI::ValidationError("--follow-rotated applies to --follow only");
  }
  CheckLayout(options);
  // ReadSettings puts either the zeros or the password into the same parameter field, chosen by
  // the source, so one of the two would be ignored if both were accepted.
  if (network && !options.zeroStrip.empty()) {
    throw CLI::ValidationError("--zero-strip applies to plain links only: on a network link the module's "
                               "parameter setting is the PBX password");
  }
  // The counterpart of the test above: on other sources ReadSettings never opens the password
  // file.
  if (!network && !options.passwordFile.empty()) {
    throw CLI::ValidationError("--password-file applies to the network link (--connect) only");
  }
  // This and the next two tests cover what --no-db rules out. A CSV or JSON lines output is enough
  // to give the calls somewhere to go, standard output included.
  if (options.noDb && options.csvPath.empty() && options.jsonlPath.empty()) {
    throw CLI::ValidationError("--no-db needs --csv or --jsonl, or the calls would go nowhere");
  }
  if (options.noDb && !options.spoolDir.empty()) {
    throw CLI::ValidationError("--spool keeps the calls the database cannot take yet: not with --no-db");
  }
  if (options.noDb && (!options.tariffPath.empty() || !options.directoryPath.empty())) {
    throw CLI::ValidationError("--tariff and --directory keep what they load in the database: not with --no-db");
  }
  // Since --tariff is itself refused with --no-db, this test keeps --pulse-price from being used
  // without a database too.
  if (!options.pulsePrice.empty() && options.tariffPath.empty()) {
    throw CLI::ValidationError("--pulse-price needs --tariff (which names each call's destination and class)");
  }
  // Only both at once would mix two formats in one stream; one on standard output with the other
  // in a file is fine.
  if (options.csvPath == "-" && options.jsonlPath == "-") {
    throw CLI::ValidationError("--csv - and --jsonl - cannot both write to standard output");
  }
  if (options.alertImports && options.alertsPath.empty()) {
    throw CLI::ValidationError("--alert-imports needs --alerts (the rules and channels)");
  }
  if (!options.alertsPath.empty() && options.noDb) {
    throw CLI::ValidationError("--alerts keeps its outbox in the database: not with --no-db");
  }
  CheckForwardingOptions(options);
  CheckMetricsOptions(options);
}

// Digits only, so "-1", "+1" and "1 " are refused, while "01" passes. No upper limit is tested
// here; ReadSettings limits the length of the text.
static std::string ZeroStripCheck(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return "";
  return "takes a number of leading zeros, such as 1";
}

// Goes by the number and not by the text, so that the list of speeds is kept in one place,
// IsStandardSerialSpeed.
static std::string BaudCheck(const std::string& text) {
  int baud = 0;
  try {
    size_t used = 0;
    baud = std::stoi(text, &used);
    // stoi stops at the first character that is no digit and reports how far it got. "9600x" gives
    // 9600 with 4 of 5 characters used and is turned into 0, so the trailing letter is not
    // overlooked.
    if (used != text.size()) baud = 0;
  } catch (const std::exception&) {
    // stoi throws when there is no number at all or when it does not fit an int; both end up as 0
    // and go on to the same test.
    baud = 0;
  }
  if (IsStandardSerialSpeed(baud)) return "";
  return text + " is not a standard serial speed (try 9600)";
}

// Returns a message whatever the value is, so the option can never be used. The parameter has no
// name because the typed password must not find its way into the text.
static std::string PasswordRefusal(const std::string&) {
  return "the PBX password is never taken on the command line: put it in a file "
         "(--password-file FILE) or in the environment variable SMDR_PASSWORD";
}

// The module is named too: which file a host loads decides what it reads.
static int PrintVersion(const std::string& given) {
  // The host's own version is printed before any module is loaded, so it appears even when loading
  // fails; the exit status then tells of the missing module.
  const std::string path = given.empty() ? DefaultModulePath() : given;
  DriverModule module;
  printf("%s\n", HostVersionText());
  if (!module.Load(path)) {
    printf("module: none loaded (%s)\n", module.error().c_str());
    return kExitModule;
  }
  // realpath resolves symbolic links and writes at most PATH_MAX bytes into the buffer. If it
  // fails, the path is shown as it was given. The same buffer serves the second module below,
  // after the first line has been printed.
  char resolved[PATH_MAX];
  printf("module: %s (exports Run)\n", realpath(path.c_str(), resolved) != nullptr ? resolved : path.c_str());
  const std::string describedPath = DefaultDescribedModulePath();
  DriverModule described;
  // Both modules have to load for a clean exit; a failure here comes after the first module's line
  // has already been printed.
  if (!described.Load(describedPath)) {
    printf("described-layouts module: none loaded (%s)\n", described.error().c_str());
    return kExitModule;
  }
  printf("described-layouts module: %s (exports Run)\n",
         realpath(describedPath.c_str(), resolved) != nullptr ? resolved : describedPath.c_str());
  return kExitClean;
}

// Binds the options straight to the fields of one shared CollectOptions. Tests of a single value
// hang on the option itself; those that need several wait for the callback at the end.
void AddCollectOptions(CLI::App& app, CommandAction& action) {
  auto options = std::make_shared<CollectOptions>();
  // Only a reference, as are the captures of the small callbacks below. The object stays alive
  // because the application's callback holds a copy of the shared_ptr.
  CollectOptions& o = *options;

  const char* source = "Source (exactly one)";
  // Takes several files after one --input as well as repeated ones; the order is kept in the
  // vector.
  app.add_option("--input", o.inputs,
                 "import saved SMDR logs, each its own input, in the order given; \"-\" reads standard input")
      ->group(source)->type_name("FILE ...")->allow_extra_args(true);
  app.add_option("--follow", o.followPath,
                 "collect from a log file another program appends to, following its rotation; runs until "
                 "stopped, and a restart resumes where the last run stopped")
      ->group(source);
  app.add_option("--follow-rotated", o.followRotated,
                 "where --follow's file may be after a rotation while smdr-host was stopped, as a shell "
                 "pattern (e.g. /var/log/pbx/old/smdr.log-*); FILE.* and FILE-* beside it are always looked at")
      ->group(source)->type_name("GLOB");
  app.add_option("--serial", o.serialDevice, "read a serial line (raw 8N1), e.g. /dev/ttyS0")->group(source);
  app.add_option("--baud", o.baud, "serial line speed")->group(source)->check(CLI::Validator(BaudCheck, "N"))
      ->capture_default_str();
  app.add_option("--listen", o.listenAddress,
                 "accept a PBX that connects out and pushes its SMDR output, e.g. 0.0.0.0:5100 "
                 "(one connection at a time; port 0 picks a free port)")
      ->group(source)->check(EndpointValidator(true));
  // EndpointValidator gets false here and true for --listen and --metrics, the two whose help
  // allows port 0 to pick a free port.
  app.add_option("--connect", o.connectAddress,
                 "network link: connect to the PBX's SMDR port and log in; the password comes from "
                 "--password-file FILE or the environment variable SMDR_PASSWORD, never from the "
                 "command line, and is never printed")
      ->group(source)->check(EndpointValidator(false));
  app.add_option("--password-file", o.passwordFile, "the PBX password (network link)")->group(source);
  // Declared so that --password gets an explanation instead of an unknown-option error. The empty
  // group keeps it out of the help.
  app.add_option("--password", "never taken: see --password-file")->group("")->check(CLI::Validator(PasswordRefusal, "TEXT"));
  // In milliseconds, from a tenth of a second to one hour; --max-backoff has the same limits.
  app.add_option("--login-timeout", o.loginTimeoutMs, "give up a login that gets no prompt, in ms")
      ->group(source)->check(CLI::Range(100, 3600000))->capture_default_str();
  app.add_option("--max-backoff", o.longestBackoffMs, "the longest pause between connection attempts, in ms")
      ->group(source)->check(CLI::Range(100, 3600000))->capture_default_str();
  // May go down to 10 ms, unlike the two above, because it measures silence on the line and not
  // the wait for a connection or a login.
  app.add_option("--read-timeout", o.readTimeoutMs,
                 "a quiet line ends a pass of the module after this long, in ms (serial, listen, network, "
                 "--follow, and a pipe or terminal on --input -)")
      ->group(source)->check(CLI::Range(10, 3600000))->capture_default_str();

  const char* module = "Module settings";
  // Has no check of its own: whether a name is good can depend on --layouts-dir and on the source,
  // so CheckLayout decides when all options are known.
  app.add_option("--layout", o.layout,
                 "the SMDR layout the PBX prints: VER 1, VER 2, VER 21, VER 3, VER 4, VER 5, VER A, VER B, "
                 "VER C (any letter case), a shipped description's name (smdr-host layouts lists them), or "
                 "auto: found from the first lines by the modules themselves. Imports default to auto; live "
                 "sources need it given")
      ->group(module);
  app.add_option("--zero-strip", o.zeroStrip, "plain links: leading zeros to strip from dialled numbers")
      ->group(module)->type_name("N")->check(CLI::Validator(ZeroStripCheck, ""));
  app.add_option("--layout-file", o.layoutFile,
                 "read the layout from this description file (TOML; see smdr-host layout check --help), with the "
                 "described-layouts module")
      ->group(module)->check(ReadableFile());
  app.add_option("--layouts-dir", o.layoutsDirectory,
                 "where the shipped layout descriptions are, default the share/smdr-host/layouts installed beside "
                 "smdr-host (or the checkout's layouts/)")
      ->group(module);
  app.add_option("--module", o.modulePath,
                 "the driver module, default the libsmdr_driver.so installed or built beside smdr-host")
      ->group(module);
  app.add_option("--described-module", o.describedModulePath,
                 "the described-layouts module, default the libsmdr_described.so installed or built beside "
                 "smdr-host")
      ->group(module);

  const char* outputs = "Where the calls go";
  app.add_option("--db", o.dbPath, "SQLite database")->group(outputs)->capture_default_str();
  app.add_option("--site", o.site, "the site name stored with every call, default this machine's host name")
      ->group(outputs);
  app.add_flag("--keep-duplicates", o.keepDuplicates,
               "store every call, also those the database already holds (a re-import stores them again)")
      ->group(outputs);
  app.add_flag("--no-db", o.noDb, "write no database (needs --csv or --jsonl)")->group(outputs);
  app.add_option("--csv", o.csvPath, "also write the calls as CSV (\"-\" for standard output)")->group(outputs);
  app.add_option("--jsonl", o.jsonlPath, "also write the calls as JSON lines (\"-\" for standard output)")
      ->group(outputs);
  // A folder named here has to exist already.
  app.add_option("--spool", o.spoolDir,
                 "live sources: the folder of the spool, where calls wait while the database takes none "
                 "(default: beside the database, as DB.spool); put it on another disk than the database, so that a "
                 "full disk leaves one of the two")
      ->group(outputs)->check(CLI::ExistingDirectory);
  // Zero means not waiting at all; the upper end is one hour.
  app.add_option("--busy-timeout", o.busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->group(outputs)->check(CLI::Range(0, 3600000))->capture_default_str();
  app.add_option("--raw", o.rawPath,
                 "append every byte received from the PBX to FILE (the login dialogue of --connect excepted)")
      ->group(outputs);

  const char* accounting = "Call accounting";
  app.add_option("--tariff", o.tariffPath,
                 "price every call as it is stored with this tariff CSV (see smdr-host rate --help); a bad "
                 "file is refused whole, with its line and column")
      ->group(accounting)->check(ReadableFile());
  app.add_option("--directory", o.directoryPath,
                 "load this extension,name,department CSV into the database first (replacing the directory)")
      ->group(accounting)->check(ReadableFile());
  app.add_option("--pulse-price", o.pulsePrice, "price a call with pulses by its pulses, at this amount each")
      ->group(accounting)->check(AmountValidator());
  app.add_option("--currency", o.currency, "the tariff's currency, for display")
      ->group(accounting)->check(CurrencyValidator())->capture_default_str();

  const char* alerting = "Alerts";
  app.add_option("--alerts", o.alertsPath,
                 "watch every stored call with the rules of this TOML file and deliver their alerts through its "
                 "channels (mail, webhook, syslog); a bad file is refused with its line")
      ->group(alerting)->check(ReadableFile());
  app.add_flag("--alert-imports", o.alertImports,
               "let the calls of a file import raise alerts too (live sources always do)")
      ->group(alerting);

  AddForwardingOptions(app, o);

  const char* health = "Health";
  app.add_option("--metrics", o.metrics.listen,
                 "serve the collector's metrics at http://HOST:PORT/metrics in Prometheus' text format "
                 "(loopback, e.g. 127.0.0.1:9750; port 0 picks a free one); another address needs "
                 "--metrics-password-file and --metrics-tls-cert/--metrics-tls-key, or --metrics-insecure-http")
      ->group(health)->check(EndpointValidator(true));
  app.add_option("--metrics-password-file", o.metrics.passwordFile,
                 "HTTP Basic for --metrics: the password on this file's first line (any user name)")
      ->group(health)->check(ReadableFile());
  app.add_option("--metrics-tls-cert", o.metrics.tlsCert, "serve --metrics as HTTPS with this PEM certificate (chain)")
      ->group(health)->check(ReadableFile());
  app.add_option("--metrics-tls-key", o.metrics.tlsKey, "the PEM private key of --metrics-tls-cert")
      ->group(health)->check(ReadableFile());
  app.add_flag("--metrics-insecure-http", o.metrics.insecureHttp,
               "serve --metrics as plain HTTP on an address other machines reach (the log warns)")
      ->group(health);

  const char* logging = "Logging";
  app.add_option("--log", o.logPath, "the log lines go to FILE instead of standard error")->group(logging);
  // Sets verbosity to 0 and --verbose to 2; with neither, the value that CollectOptions starts
  // with stays. The two exclude each other below, since both write the same field.
  auto* quiet = app.add_flag_callback("-q,--quiet", [&o] { o.verbosity = 0; }, "warnings and errors only")
                    ->group(logging);
  auto* verbose = app.add_flag_callback("-v,--verbose", [&o] { o.verbosity = 2; },
                                        "also the host's link and storage details")
                      ->group(logging);
  quiet->excludes(verbose);
  // The check against en and hr runs before this function, so LogLanguageNamed sees no other name.
  // Without the option the function is not called and the default stays.
  app.add_option_function<std::string>(
         "--log-language",
         [&o](const std::string& name) { o.logLanguage = LogLanguageNamed(name); },
         "the module's lines in English (en) or in its own Croatian (hr); default hr where the first "
         "non-empty of LC_ALL, LC_MESSAGES and LANG starts with \"hr\", else en")
      ->group(logging)->check(CLI::IsMember({"en", "hr"}));
  app.add_flag("--no-progress", o.noProgress,
               "no progress line on a terminal during an import (there, a line per call needs --verbose "
               "or --log FILE)")
      ->group(logging);

  // Has to be const: CLI11 takes a const string in this place as the description, but a changeable
  // one as the variable the flag should write to.
  static const std::string kVersionHelp = "show the version of smdr-host and of the module it loads, then exit";
  CLI::Option* version = app.add_flag("--version", kVersionHelp);
  // Also runs when a subcommand was given, after that subcommand's own callback, so it may set
  // action only where it means to replace it.
  app.callback([options, &action, &app, version] {
    // Comes before every other test, so --version works without a source or a layout.
    if (version->count() > 0) {
      action = [options] { return PrintVersion(options->modulePath); };
      return;
    }
    // get_subcommands lists those found on the command line. Only with none of them is this a
    // collecting run; otherwise the checks would demand a source from a command such as calls, and
    // its action would be overwritten.
    if (app.get_subcommands().empty()) {
      CheckCollectOptions(*options);
      action = [options] { return Collect(*options); };
    }
  });
}

}  // namespace smdr::host
