/*
 * Writes calls as CSV or JSON lines to a file or to standard output. Open has to succeed before
 * Write or Commit, which use the stream without testing it. Write builds a whole line in a reused
 * buffer, hands it to stdio and counts it as written; Commit flushes and only then counts those
 * calls as committed. Failures go through Fail, and its error text makes every later Commit
 * refuse.
 */
#include "store/text_writers.h"

#include <cerrno>
#include <cstring>

#include "store/text_escape.h"

namespace smdr::host {

// The column order must match the order in which Write appends the fields.
const char* CsvHeader() {
  return "call_date,call_start,duration_s,extension,pulses,dialed_number,call_kind,reserved1,"
         "reserved2,source,received_at,direction,trunk,caller_number,account_code,pbx_cost_cents\r\n";
}

// Quotes are added only when the field needs them, and inner quotes are doubled: a"b,c becomes
// "a""b,c".
void AppendCsvField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Standard output belongs to the whole process, so it is flushed but left open.
TextCallWriter::~TextCallWriter() {
  if (file_ != nullptr && file_ != stdout) fclose(file_);
  if (file_ == stdout) fflush(stdout);
}

// Must be called straight after the failing call, while errno is still its own. It returns false
// so that callers can pass the result on.
bool TextCallWriter::Fail() {
  closedByReader_ = errno == EPIPE && file_ == stdout;
  error_ = "cannot write the calls to " + (path_ == "-" ? std::string("standard output") : path_) +
           ": " + strerror(errno);
  return false;
}

bool TextCallWriter::Open() {
  if (path_ == "-") {
    file_ = stdout;
  } else {
    // Mode "a" keeps what the file already holds, and "e" closes the descriptor in programs this
    // process starts.
    file_ = fopen(path_.c_str(), "ae");
    if (file_ == nullptr) return Fail();
  }
  if (format_ == TextFormat::kCsv) {
    // A header only at the start of a new file, so appending keeps one header.
    const bool empty = file_ == stdout || ftell(file_) == 0;
    if (empty && fputs(CsvHeader(), file_) < 0) return Fail();
  }
  return true;
}

static void AppendNumber(std::string& out, long long value) { out += std::to_string(value); }

bool TextCallWriter::Write(const CallRow& row) {
  line_.clear();
  if (format_ == TextFormat::kCsv) {
    // The date, start, receipt time and direction are written unquoted, so they must not contain
    // commas, quotes or line breaks.
    line_ += row.callDate;
    line_ += ',';
    line_ += row.callStart;
    line_ += ',';
    AppendNumber(line_, row.durationSeconds);
    line_ += ',';
    AppendCsvField(line_, row.extension);
    line_ += ',';
    AppendNumber(line_, row.pulses);
    line_ += ',';
    AppendCsvField(line_, row.dialedNumber);
    line_ += ',';
    AppendNumber(line_, row.callKind);
    line_ += ',';
    AppendNumber(line_, row.reserved1);
    line_ += ',';
    AppendNumber(line_, row.reserved2);
    line_ += ',';
    AppendCsvField(line_, row.source);
    line_ += ',';
    line_ += row.receivedAt;
    line_ += ',';
    line_ += row.direction;
    for (const std::string_view text : {row.trunk, row.callerNumber, row.accountCode}) {
      line_ += ',';
      AppendCsvField(line_, text);
    }
    line_ += ',';
    // An unknown cost leaves the last field empty, which keeps it apart from a cost of 0.
    if (row.pbxCostCents) AppendNumber(line_, *row.pbxCostCents);
    line_ += "\r\n";
  } else {
    line_ += "{\"call_date\":\"";
    line_ += row.callDate;
    line_ += "\",\"call_start\":\"";
    line_ += row.callStart;
    line_ += "\",\"duration_s\":";
    AppendNumber(line_, row.durationSeconds);
    line_ += ",\"extension\":\"";
    AppendJsonString(line_, row.extension);
    line_ += "\",\"pulses\":";
    AppendNumber(line_, row.pulses);
    line_ += ",\"dialed_number\":\"";
    AppendJsonString(line_, row.dialedNumber);
    line_ += "\",\"call_kind\":";
    AppendNumber(line_, row.callKind);
    line_ += ",\"reserved1\":";
    AppendNumber(line_, row.reserved1);
    line_ += ",\"reserved2\":";
    AppendNumber(line_, row.reserved2);
    line_ += ",\"source\":\"";
    AppendJsonString(line_, row.source);
    line_ += "\",\"received_at\":\"";
    line_ += row.receivedAt;
    line_ += "\",\"direction\":\"";
    line_ += row.direction;
    line_ += '"';
    const struct {
      const char* name;
      std::string_view text;
    } texts[] = {{"trunk", row.trunk}, {"caller_number", row.callerNumber}, {"account_code", row.accountCode}};
    for (const auto& [name, text] : texts) {
      line_ += ",\"";
      line_ += name;
      line_ += "\":";
      // An empty text becomes null for these three, whereas an empty extension or dialed number is
      // written as "".
      if (text.empty()) {
        line_ += "null";
        continue;
      }
      line_ += '"';
      AppendJsonString(line_, text);
      line_ += '"';
    }
    line_ += ",\"pbx_cost_cents\":";
    if (row.pbxCostCents) {
      AppendNumber(line_, *row.pbxCostCents);
    } else {
      line_ += "null";
    }
    line_ += "}\n";
  }
  // Success here may only mean that stdio has buffered the line, which is why written_ and
  // committed_ are counted separately.
  if (fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) return Fail();
  ++written_;
  if (live_) return Commit();
  return true;
}

bool TextCallWriter::Commit() {
  // After a failed write stdio may have dropped what it held, so a later
  // flush that "succeeds" proves nothing: the failure stays.
  if (!error_.empty()) return false;
  if (fflush(file_) != 0) return Fail();
  // With 5 calls committed and 8 written, a successful flush moves committed_ to 8; a failed one
  // leaves it at 5.
  committed_ = written_;
  return true;
}

}  // namespace smdr::host
