/*
 * Writes the module's lines and the host's own to stderr or a log file, as UTF-8 text. Module,
 * Host and Summary take mutex_ and get the stream from File(), which first acts on any request to
 * reopen the log. File, Write and WriteModuleLine take no lock themselves, so their callers must
 * hold it. Module lines are also classified, and the caller gets the kind whether or not the line
 * was written.
 */
#include "session/log_sink.h"

#include <cerrno>

#include "store/path_problem.h"

#include "dates/date_fields.h"
#include "session/progress.h"
#include "session/reopen_signal.h"
#include "store/text_escape.h"

namespace smdr::host {

LogSink& Log() {
  static LogSink sink;
  return sink;
}

LogSink::~LogSink() {
  if (ownsFile_) fclose(file_);
}

bool LogSink::Open(const std::string& path, int verbosity, bool lineFlushed, std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  verbosity_ = verbosity;
  lineFlushed_ = lineFlushed;
  if (path.empty()) return true;
  // Read before the file is opened: a request that arrives in between then causes one more
  // reopening instead of being missed.
  reopensSeen_ = ReopenRequests();
  FILE* file = fopen(path.c_str(), "ae");
  if (file == nullptr) {
    error = "cannot open the log file " + path + ": " + PathProblem(path, errno, true);
    return false;
  }
  file_ = file;
  ownsFile_ = true;
  path_ = path;
  return true;
}

// Under the lock. Every line written before the request is in the file the
// name had then; a file that cannot be opened leaves the log where it was.
FILE* LogSink::File() {
  if (!ownsFile_) return file_;
  const unsigned requests = ReopenRequests();
  if (requests == reopensSeen_) return file_;
  // Marked as seen before the attempt, so a failed opening is tried again at the next request and
  // not at every line. Several requests between two lines cost one reopening.
  reopensSeen_ = requests;
  std::string note(LocalTimeNowText());
  FILE* file = fopen(path_.c_str(), "ae");
  if (file == nullptr) {
    note += " smdr-host: warning: cannot open the log file " + path_ + " again: " + PathProblem(path_, errno, true) +
            "; writing on to the file it was\n";
    fputs(note.c_str(), file_);
    fflush(file_);
    return file_;
  }
  fclose(file_);
  file_ = file;
  if (verbosity_ >= 1) {
    note += " smdr-host: log file opened again: " + path_ + "\n";
    fputs(note.c_str(), file_);
    if (lineFlushed_) fflush(file_);
  }
  return file_;
}

// On stderr the progress display is cleared first, and the line is flushed whatever lineFlushed_
// says.
void LogSink::Write(const std::string& line) {
  FILE* file = File();
  if (file == stderr) Progress().Clear();
  fwrite(line.data(), 1, line.size(), file);
  if (lineFlushed_ || file == stderr) fflush(file);
}

ModuleLineKind LogSink::Module(const DateTimeValue& timestamp, const char* text) {
  const std::string_view raw(text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (verbosity_ < 1) return KindOfModuleLine(raw);
  // Headings and separators a description skips are a detail.
  if (verbosity_ < 2 && MayBeSkippedLine(raw)) {
    const ModuleLineKind kind = KindOfModuleLine(raw);
    if (kind == ModuleLineKind::kLineSkipped) return kind;
  }
  // With call lines off, an accepted call is held back and written only if the module then reports
  // it as not stored. Accepted, then not stored, writes both lines; two accepted in a row write
  // neither, the second replacing the first. Details return early and leave the held call in
  // place.
  if (!callLines_) {
    const ModuleLineKind kind = KindOfModuleLine(raw);
    // A call's further fields go with its line.
    if (kind == ModuleLineKind::kCallDetails) return kind;
    if (kind == ModuleLineKind::kCallAccepted) {
      heldCall_.assign(raw);
      // The held line keeps its own time, not that of the line that brings it out.
      heldStamp_ = timestamp;
      holdingCall_ = true;
      return kind;
    }
    if (kind == ModuleLineKind::kCallNotStored && holdingCall_) WriteModuleLine(heldStamp_, heldCall_);
    holdingCall_ = false;
  }
  return WriteModuleLine(timestamp, raw);
}

ModuleLineKind LogSink::WriteModuleLine(const DateTimeValue& timestamp, std::string_view raw) {
  char stamp[20];
  FormatDateTime(CivilTimeOfDays(timestamp.value), stamp);
  line_.assign(stamp, 19);
  line_ += ' ';
  ModuleLineKind kind = ModuleLineKind::kUnknown;
  if (language_ == LogLanguage::kEnglish) {
    english_.clear();
    kind = AppendModuleLineInEnglish(raw, english_);
    // A line the translation does not know is written in the module's own words, so nothing is
    // lost.
    AppendCp1250AsUtf8(line_, kind == ModuleLineKind::kUnknown ? raw : std::string_view(english_));
  } else {
    kind = KindOfModuleLine(raw);
    AppendCp1250AsUtf8(line_, raw);
  }
  line_ += '\n';
  Write(line_);
  return kind;
}

std::string LogSink::LogText(std::string_view raw) const {
  // Works in strings of its own, since line_ and english_ belong to whoever holds the lock.
  std::string english;
  const bool inEnglish = language_ == LogLanguage::kEnglish &&
                         AppendModuleLineInEnglish(raw, english) != ModuleLineKind::kUnknown;
  std::string utf8;
  AppendCp1250AsUtf8(utf8, inEnglish ? std::string_view(english) : raw);
  return utf8;
}

void LogSink::Host(LogLevel level, std::string_view text) {
  // Errors and warnings need verbosity 0, information 1, details 2.
  const int needed = level == LogLevel::kDetail ? 2 : level == LogLevel::kInfo ? 1 : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (verbosity_ < needed) return;
  std::string line(LocalTimeNowText());
  line += " smdr-host: ";
  if (level == LogLevel::kError) line += "error: ";
  if (level == LogLevel::kWarning) line += "warning: ";
  AppendEscapedUtf8(line, text);
  line += '\n';
  Write(line);
  // Errors reach the terminal even when the log goes to a file.
  if (level == LogLevel::kError && file_ != stderr) {
    Progress().Clear();
    fputs(line.c_str(), stderr);
  }
}

// Ignores verbosity and reaches stderr once in any case, with a copy flushed to the log file if
// there is one.
void LogSink::Summary(std::string_view text) {
  std::string line(LocalTimeNowText());
  line += " smdr-host: ";
  AppendEscapedUtf8(line, text);
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  if (FILE* file = File(); file != stderr) {
    fwrite(line.data(), 1, line.size(), file);
    fflush(file);
  }
  Progress().Clear();
  fputs(line.c_str(), stderr);
}

void LogSink::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Going through File() means a waiting reopen request is acted on here even when no line
  // follows.
  fflush(File());
}

}  // namespace smdr::host
