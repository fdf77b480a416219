// Where log lines go: the module's lines with their own timestamps, and the
// host's own lines, one line each, to stderr or a file. The forwarder's
// thread logs too: a line is written whole under a lock.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "smdr/driver_abi.h"

namespace smdr::host {

enum class LogLevel { kError, kWarning, kInfo, kDetail };

class LogSink {
 public:
  ~LogSink();
  // An empty path is stderr. `lineFlushed` flushes every line (live sources);
  // otherwise lines are buffered and flushed by Flush() and at the end.
  bool Open(const std::string& path, int verbosity, bool lineFlushed, std::string& error);
  // A line of the module: Windows-1250, control bytes escaped here.
  void Module(const DateTimeValue& timestamp, const char* text);
  // A line of the host's own (UTF-8), stamped with the local time now.
  void Host(LogLevel level, std::string_view text);
  void Flush();

 private:
  void Write(const std::string& line);

  std::mutex mutex_;
  FILE* file_ = stderr;
  bool ownsFile_ = false;
  bool lineFlushed_ = true;
  int verbosity_ = 1;
  std::string line_;
};

LogSink& Log();

}  // namespace smdr::host
