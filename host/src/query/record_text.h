// Cells of the reading commands' output: texts from the PBX (Windows-1250
// bytes) and texts that ought to be UTF-8, made safe for a terminal, a CSV
// line (RFC 4180) or a JSON line whatever bytes they hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace smdr::host {

enum class OutputFormat { kTable, kCsv, kJsonLines };

std::string ShownPbx(std::string_view bytes);
std::string ShownText(std::string_view text);
// H:MM:SS, hours unbounded.
std::string DurationText(int64_t seconds);

// One CSV line, fields separated by commas, quoted where needed. A text
// that starts with = + - @ (or a tab or CR) gets a leading apostrophe: a
// spreadsheet would take it for a formula, and a PBX's bytes or a
// directory's names must never run as one.
class CsvRecord {
 public:
  CsvRecord& Pbx(std::string_view bytes);
  CsvRecord& Text(std::string_view text);
  CsvRecord& Number(int64_t value);
  // Already safe: digits, dates, fixed words.
  CsvRecord& Plain(std::string_view text);
  std::string Line() const { return line_ + "\r\n"; }

 private:
  void Separate();
  std::string line_;
  bool first_ = true;
};

// One JSON object on one line.
class JsonRecord {
 public:
  JsonRecord& Pbx(const char* key, std::string_view bytes);
  JsonRecord& Text(const char* key, std::string_view text);
  JsonRecord& OptionalText(const char* key, const std::optional<std::string>& text);  // none: null
  JsonRecord& Number(const char* key, int64_t value);
  JsonRecord& OptionalNumber(const char* key, std::optional<int64_t> value);  // none: null
  JsonRecord& Bool(const char* key, bool value);
  std::string Line() const { return line_ + "}\n"; }

 private:
  void Key(const char* key);
  std::string line_ = "{";
};

}  // namespace smdr::host
