// Where log lines go: the module's lines with their own timestamps, and the
// host's own lines, one line each, to stderr or a file. The forwarder's
// thread logs too: a line is written whole under a lock. After a SIGHUP
// (reopen_signal.h) a log file is opened again under its name before the
// next line, so that a rotated log ends with the line before it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "session/log_language.h"
#include "session/module_line_english.h"
#include "smdr/driver_abi.h"

namespace smdr::host {

enum class LogLevel { kError, kWarning, kInfo, kDetail };

class LogSink {
 public:
  ~LogSink();
  // An empty path is stderr. `lineFlushed` flushes every line (live sources);
  // otherwise lines are buffered and flushed by Flush() and at the end.
  bool Open(const std::string& path, int verbosity, bool lineFlushed, std::string& error);
  // The module's lines in its own Croatian, or in English (the default).
  void SetLanguage(LogLanguage language) { language_ = language; }
  // False leaves out the module's accepted-call lines, for which a progress
  // line stands; a call that is then not stored still shows both its lines.
  void ShowCallLines(bool shown) { callLines_ = shown; }
  // A line of the module: Windows-1250, control bytes escaped here. Returns
  // what the line is, whether or not it was written.
  ModuleLineKind Module(const DateTimeValue& timestamp, const char* text);
  // The module's line as this log writes it (in English or in the module's
  // own Croatian), as UTF-8 with control bytes escaped: what a rejected
  // line keeps of it.
  std::string LogText(std::string_view raw) const;
  // A line of the host's own (UTF-8), stamped with the local time now.
  void Host(LogLevel level, std::string_view text);
  // What an input came to: shown whatever the verbosity, on standard error
  // and in the log file.
  void Summary(std::string_view text);
  void Flush();

 private:
  void Write(const std::string& line);
  // The file to write to now, opened again when a reopen was asked for.
  FILE* File();
  ModuleLineKind WriteModuleLine(const DateTimeValue& timestamp, std::string_view raw);

  std::mutex mutex_;
  FILE* file_ = stderr;
  bool ownsFile_ = false;
  std::string path_;
  unsigned reopensSeen_ = 0;
  bool lineFlushed_ = true;
  int verbosity_ = 1;
  LogLanguage language_ = LogLanguage::kEnglish;
  bool callLines_ = true;
  std::string line_;
  std::string english_;
  // An accepted-call line left out, until the next line says whether the
  // call was stored.
  std::string heldCall_;
  DateTimeValue heldStamp_{};
  bool holdingCall_ = false;
};

LogSink& Log();

}  // namespace smdr::host
