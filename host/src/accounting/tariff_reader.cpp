/*
 * Turns the CSV text of a tariff into a Tariff, or into a single error that names where the text
 * went wrong. ReadTariffFile loads the bytes and hands them to ReadTariff, which checks the
 * header, then converts one record at a time into a TariffRow and stops at the first fault. The
 * checking helpers return an empty optional when all is well and a Fault otherwise, which Refused
 * formats into the error. The Tariff is built only after the last record has been read and
 * checked, so a refused load carries no rows.
 */
#include "accounting/tariff_reader.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "accounting/csv_reader.h"
#include "dates/iso_date.h"
#include "accounting/money.h"
#include "accounting/sha256.h"

namespace smdr::host::accounting {

namespace {

// The order is that of the fields in a record and of kHeader; kColumns comes last so that it
// equals their number.
enum Column { kPrefix, kDestination, kClass, kConnectFee, kPerMinute, kFirst, kNext, kMinimum, kValidFrom, kColumns };

const char* const kHeader[kColumns] = {"prefix",     "destination", "class",   "connect_fee", "per_minute",
                                       "first_s",    "next_s",      "minimum", "valid_from"};

struct Fault {
  TextPosition at;
  std::string what;
};

}  // namespace

static Fault FaultAt(const CsvField& field, std::string what) { return {{field.line, field.column}, std::move(what)}; }

// A wrong number of fields: at the first one too many, or where the first
// missing one would start.
static std::optional<Fault> ColumnCountFault(const CsvRecord& record, std::size_t expected) {
  // With 10 fields where 9 are expected the fault points at fields[9]; with 8 it points at the end
  // of the record, since there is no field to point at.
  if (record.fields.size() == expected) return std::nullopt;
  std::string what = std::to_string(expected) + " fields expected, found " + std::to_string(record.fields.size());
  if (record.fields.size() > expected) return FaultAt(record.fields[expected], std::move(what));
  return Fault{{record.endLine, record.endColumn}, std::move(what)};
}

static std::optional<Fault> HeaderFault(const CsvRecord& record) {
  // Names are checked before the count, so a misspelt or swapped column is reported by its place
  // and not as a wrong total. A header that is right as far as it goes falls through to the count.
  for (std::size_t i = 0; i < record.fields.size() && i < kColumns; ++i) {
    if (record.fields[i].text != kHeader[i]) {
      return FaultAt(record.fields[i],
                     "column " + std::to_string(i + 1) + " of the header must be " + kHeader[i]);
    }
  }
  return ColumnCountFault(record, kColumns);
}

// An empty text passes: Tariff::Match tries length 0 last, so a row with an empty prefix prices
// the numbers that no longer prefix does.
static bool IsPrefixText(std::string_view text) {
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '*' && c != '#') return false;
  }
  return true;
}

static bool ParseSeconds(std::string_view text, int32_t& seconds) {
  // Five digits keep the value at 99999 or less, so it cannot overflow before the range check.
  // Leading zeros count towards the five: 00060 is 60, but 000060 is refused.
  if (text.empty() || text.size() > 5) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxIncrementSeconds) return false;
  seconds = value;
  return true;
}

static std::optional<Fault> AmountFault(const CsvField& field, const char* name, int64_t& amount) {
  const ParsedAmount parsed = ParseAmount(field.text);
  if (parsed.fault != nullptr) return FaultAt(field, std::string(name) + ": " + parsed.fault);
  amount = parsed.tenThousandths;
  return std::nullopt;
}

static std::optional<Fault> SecondsFault(const CsvField& field, const char* name, int32_t& seconds) {
  if (ParseSeconds(field.text, seconds)) return std::nullopt;
  return FaultAt(field, std::string(name) + ": not a whole number of seconds from 1 to " +
                            std::to_string(kMaxIncrementSeconds));
}

// Fills the row field by field and returns at the first fault, so the row is complete only when
// nothing is returned. The column count must be checked first, because the later steps index the
// fields without looking at their number.
static std::optional<Fault> RowFault(const CsvRecord& record, TariffRow& row) {
  if (std::optional<Fault> fault = ColumnCountFault(record, kColumns)) return fault;
  const std::vector<CsvField>& f = record.fields;
  row.line = record.line;
  if (!IsPrefixText(f[kPrefix].text)) return FaultAt(f[kPrefix], "prefix: only digits, * and # may be in a prefix");
  row.prefix = f[kPrefix].text;
  if (f[kDestination].text.empty()) return FaultAt(f[kDestination], "destination: empty");
  if (const char* fault = NameTextFault(f[kDestination].text)) {
    return FaultAt(f[kDestination], std::string("destination: ") + fault);
  }
  row.destination = f[kDestination].text;
  const std::optional<CallClass> callClass = CallClassOfName(f[kClass].text);
  if (!callClass) {
    return FaultAt(f[kClass],
                   "class: not one of internal, local, national, mobile, international, premium, free, other");
  }
  row.callClass = *callClass;
  if (std::optional<Fault> fault = AmountFault(f[kConnectFee], "connect_fee", row.connectFee)) return fault;
  if (std::optional<Fault> fault = AmountFault(f[kPerMinute], "per_minute", row.perMinute)) return fault;
  if (std::optional<Fault> fault = SecondsFault(f[kFirst], "first_s", row.firstSeconds)) return fault;
  if (std::optional<Fault> fault = SecondsFault(f[kNext], "next_s", row.nextSeconds)) return fault;
  if (std::optional<Fault> fault = AmountFault(f[kMinimum], "minimum", row.minimum)) return fault;
  row.validFromText = f[kValidFrom].text;
  // An empty field keeps kAlwaysValid. A date becomes a YYYYMMDD number, 2024-03-01 being
  // 20240301, so later days compare greater; a negative key means the text is no date.
  row.validFrom = kAlwaysValid;
  if (!row.validFromText.empty()) {
    row.validFrom = DayKeyOfIsoDate(row.validFromText);
    if (row.validFrom < 0) return FaultAt(f[kValidFrom], "valid_from: not a date YYYY-MM-DD of the calendar");
  }
  return std::nullopt;
}

static TariffLoad Refused(std::string_view fileName, const Fault& fault) {
  TariffLoad load;
  load.error = FaultText(fileName, fault.at, fault.what);
  return load;
}

TariffLoad ReadTariff(std::string_view text, std::string_view fileName) {
  CsvReader reader(text);
  CsvRecord record;
  // Next returns false both at the end of the text and on a fault, so fault() has to tell an empty
  // file from a malformed one.
  if (!reader.Next(record)) {
    if (reader.fault() != nullptr) return Refused(fileName, {reader.faultAt(), reader.fault()});
    return Refused(fileName, {reader.position(), "the header row is missing"});
  }
  if (std::optional<Fault> fault = HeaderFault(record)) return Refused(fileName, *fault);
  std::vector<TariffRow> rows;
  // (prefix, valid_from) -> the line that has it.
  std::map<std::pair<std::string, int32_t>, int> seen;
  while (reader.Next(record)) {
    TariffRow row;
    if (std::optional<Fault> fault = RowFault(record, row)) return Refused(fileName, *fault);
    // Tariff relies on these pairs being unique. The same prefix with another date is a change of
    // price and is kept; two rows of one prefix that both leave the date empty collide.
    const auto [where, added] = seen.emplace(std::make_pair(row.prefix, row.validFrom), row.line);
    if (!added) {
      return Refused(fileName, FaultAt(record.fields[kPrefix], "the same prefix and valid_from as line " +
                                                                   std::to_string(where->second)));
    }
    rows.push_back(std::move(row));
  }
  // A malformed record ends the loop just as the end of the text does. Without this check the rows
  // before it would pass for the whole tariff.
  if (reader.fault() != nullptr) return Refused(fileName, {reader.faultAt(), reader.fault()});
  if (rows.empty()) return Refused(fileName, {reader.position(), "the tariff has no rows"});
  TariffLoad load;
  load.tariff.emplace(std::move(rows), Sha256Hex(text));
  return load;
}

TariffLoad ReadTariffFile(const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    TariffLoad load;
    load.error = path + ": cannot read: " + std::strerror(errno);
    return load;
  }
  return ReadTariff(bytes, path);
}

}  // namespace smdr::host::accounting
