// What the commands of smdr-host are asked to do, as plain structs filled
// from the command line (commands/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/log_language.h"
#include "web/listen_rules.h"

namespace smdr::host {

enum class SourceKind { kNone, kFile, kFollow, kSerial, kListen, kConnect };

struct CollectOptions {
  std::string modulePath;  // empty: the module installed or built beside smdr-host
  std::string describedModulePath;  // empty: the described-layouts module beside it
  std::string layout;      // the layout's name ("VER 2", a description's, auto); empty is layout 1
  std::string layoutFile;  // --layout-file: a description of the user's own
  std::string layoutsDirectory;  // the shipped descriptions; empty: beside smdr-host
  // Set when the options are checked: the chosen layout is a description, in
  // this file (the version setting of the described-layouts module).
  std::string descriptionPath;
  std::string zeroStrip;   // the parameter setting on a plain link, digits only
  std::string passwordFile;
  SourceKind source = SourceKind::kNone;
  std::vector<std::string> inputs;  // files, or "-" for stdin, imported in this order
  std::string followPath;  // a log file another program appends to
  // Where a followed file may be after a rotation, beyond NAME.* and NAME-*
  // beside it (glob(3) patterns).
  std::vector<std::string> followRotated;
  std::string serialDevice;
  int baud = 9600;
  std::string listenAddress;
  std::string connectAddress;
  int readTimeoutMs = 1000;
  int loginTimeoutMs = 15000;
  int longestBackoffMs = 30000;  // the longest pause between connection attempts
  int busyTimeoutMs = 5000;
  std::string dbPath = "calls.db";
  std::string spoolDir;  // where a live source's spool goes; empty: beside the database
  std::string site;  // the site column of stored rows; the host name when not given
  bool noDb = false;
  bool keepDuplicates = false;  // store calls the database holds already
  std::string tariffPath;     // prices each call as it is stored
  std::string directoryPath;  // loaded into the extensions table first
  std::string pulsePrice;     // an amount per pulse for pulse-metered calls
  std::string currency = "EUR";
  std::string csvPath;
  std::string jsonlPath;
  std::string rawPath;
  std::string logPath;
  int verbosity = 1;  // 0 quiet, 1 normal, 2 verbose
  std::optional<LogLanguage> logLanguage;  // empty: from the locale
  bool noProgress = false;
  // Forwarding to a central PostgreSQL store; empty conninfo: none.
  std::string forwardConninfo;
  std::string forwardPasswordFile;
  std::string forwardSchema = "smdr";
  // Alerts: the rules and channels file; empty: none.
  std::string alertsPath;
  bool alertImports = false;  // a file import raises alerts too
  // --metrics: where the metrics are served and how that is guarded;
  // empty listen: not served.
  web::ListenRules metrics;
};

}  // namespace smdr::host
