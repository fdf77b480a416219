// Tariff and directory files from outside. An input starting with 'D' is a
// directory file (the rest of it), any other input a tariff file. Every input
// is loaded or refused with a line and column inside the text; a loaded
// tariff prices numbers and durations as a slow reference does, and nothing
// overflows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/cost.h"
#include "accounting/directory.h"
#include "accounting/money.h"
#include "accounting/rater.h"
#include "accounting/tariff_reader.h"

using namespace smdr::host::accounting;

__extension__ typedef __int128 Wide;

[[noreturn]] static void Broken(const char* rule, std::string_view detail) {
  std::fprintf(stderr, "broken: %s (%.*s)\n", rule, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

static bool ReadNumber(std::string_view& text, long& value) {
  std::size_t digits = 0;
  value = 0;
  while (digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  text.remove_prefix(digits);
  return digits > 0;
}

// "f.csv:LINE:COLUMN: what" with the position inside the text (or just past
// its end).
static void CheckFault(const std::string& error, std::string_view text) {
  std::string_view rest = error;
  if (rest.substr(0, 6) != "f.csv:") Broken("fault without the file name", error);
  rest.remove_prefix(6);
  long line = 0;
  long column = 0;
  if (!ReadNumber(rest, line) || rest.empty() || rest[0] != ':') Broken("fault without a line", error);
  rest.remove_prefix(1);
  if (!ReadNumber(rest, column) || rest.substr(0, 2) != ": " || rest.size() <= 2) {
    Broken("fault without a column and a message", error);
  }
  long lines = 1;
  long longest = 0;
  long length = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      length = 0;
      continue;
    }
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) longest = std::max(longest, ++length);
  }
  if (line < 1 || line > lines) Broken("fault line outside the text", error);
  if (column < 1 || column > longest + 1) Broken("fault column outside the text", error);
}

// The row a linear scan finds: the longest prefix with a row valid on the
// day, the latest such row.
static const TariffRow* ReferenceMatch(const Tariff& tariff, std::string_view dialled, int32_t day) {
  const TariffRow* best = nullptr;
  for (const TariffRow& row : tariff.rows()) {
    if (row.validFrom > day || dialled.substr(0, row.prefix.size()) != row.prefix) continue;
    if (best == nullptr || row.prefix.size() > best->prefix.size() ||
        (row.prefix.size() == best->prefix.size() && row.validFrom > best->validFrom)) {
      best = &row;
    }
  }
  return best;
}

// Billed seconds counted increment by increment up to an hour, by division
// beyond.
static Wide ReferenceBilled(const TariffRow& row, int64_t seconds) {
  if (seconds == 0) return 0;
  if (seconds <= 3601) {
    int64_t billed = row.firstSeconds;
    while (billed < seconds) billed += row.nextSeconds;
    return billed;
  }
  const int64_t beyond = seconds - row.firstSeconds;
  const int64_t increments = beyond / row.nextSeconds + (beyond % row.nextSeconds != 0 ? 1 : 0);
  return Wide{row.firstSeconds} + Wide{increments} * row.nextSeconds;
}

static void CheckCost(const TariffRow& row, int64_t seconds) {
  const std::optional<int64_t> cents = CallCostCents(row, seconds);
  if (!cents) Broken("a call up to 99:59:59 without a cost", row.prefix);
  // Sixtieths of a ten-thousandth; the cost in cents within half a cent.
  Wide exact = Wide{row.connectFee} * 60 + Wide{row.perMinute} * ReferenceBilled(row, seconds);
  if (seconds > 0 && exact < Wide{row.minimum} * 60) exact = Wide{row.minimum} * 60;
  const Wide offset = exact - Wide{*cents} * 6000;
  if (offset < -3000 || offset >= 3000) Broken("a cost not rounded half up to cents", row.prefix);
}

static void CheckTariff(const Tariff& tariff) {
  const std::vector<TariffRow>& rows = tariff.rows();
  std::vector<int32_t> days = {kAlwaysValid, 10000101, 99991231};
  std::vector<std::string> numbers = {"", "0", "00", "0385", "*", "#"};
  for (std::size_t i = 0; i < rows.size() && i < 64; ++i) {
    days.push_back(rows[i].validFrom);
    days.push_back(rows[i].validFrom - 1);
    numbers.push_back(rows[i].prefix);
    numbers.push_back(rows[i].prefix + "7");
    numbers.push_back(rows[i].prefix.substr(0, rows[i].prefix.size() / 2) + "12345678");
  }
  for (const std::string& number : numbers) {
    for (int32_t day : days) {
      if (tariff.Match(number, day) != ReferenceMatch(tariff, number, day)) Broken("longest prefix", number);
    }
  }
  // Every row at the edges of its increments, and the longest call.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TariffRow& row = rows[i];
    int64_t durations[] = {0, 1, row.firstSeconds - 1, row.firstSeconds, row.firstSeconds + 1,
                           row.firstSeconds + row.nextSeconds, 3601, 359999};
    std::sort(std::begin(durations), std::end(durations));
    int64_t previous = 0;
    for (int64_t seconds : durations) {
      if (i < 8 || seconds > 3601 || seconds <= row.firstSeconds + 1) CheckCost(row, seconds);
      const int64_t cents = CallCostCents(row, seconds).value_or(-1);
      if (cents < previous) Broken("a longer call costs less", row.prefix);
      previous = cents;
    }
  }
  // Pulses at the largest price still fit for a five-digit count.
  const Rater rater(tariff, nullptr, kMaxAmount);
  for (const std::string& number : numbers) {
    const Rating rating = rater.Rate(number, "2024-02-29", 60, 99999);
    if (rating.rated != (tariff.Match(number, 20240229) != nullptr)) Broken("rated without a row", number);
    if (rating.rated && rating.costCents != PulseCostCents(99999, kMaxAmount)) Broken("pulse cost", number);
  }
}

static void CheckDirectory(std::string_view text) {
  const DirectoryLoad load = ReadDirectory(text, "f.csv");
  if (!load.directory) {
    CheckFault(load.error, text);
    return;
  }
  for (const DirectoryEntry& entry : load.directory->entries()) {
    if (load.directory->Find(entry.extension) != &entry) Broken("extension not found", entry.extension);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 'D') {
    CheckDirectory(input.substr(1));
    return 0;
  }
  const TariffLoad load = ReadTariff(input, "f.csv");
  if (!load.tariff) {
    CheckFault(load.error, input);
    return 0;
  }
  CheckTariff(*load.tariff);
  return 0;
}
