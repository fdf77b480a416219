// A tariff in memory: its rows as the file had them, and an index that finds
// the row pricing a dialled number on a date without touching the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host::accounting {

enum class CallClass { kInternal, kLocal, kNational, kMobile, kInternational, kPremium, kFree, kOther };

// "internal", "local", ... as files and the database write them.
const char* CallClassName(CallClass callClass);
std::optional<CallClass> CallClassOfName(std::string_view name);

// valid_from of a row valid since always: before every date.
inline constexpr int32_t kAlwaysValid = 0;

struct TariffRow {
  int line = 0;  // in the tariff file
  std::string prefix;
  std::string destination;
  CallClass callClass = CallClass::kOther;
  int64_t connectFee = 0;  // ten-thousandths
  int64_t perMinute = 0;   // ten-thousandths
  int64_t minimum = 0;     // ten-thousandths, for a call of more than 0 s
  int32_t firstSeconds = 60;
  int32_t nextSeconds = 60;
  int32_t validFrom = kAlwaysValid;  // YYYYMMDD
  std::string validFromText;         // "" when always valid
};

class Tariff {
 public:
  // Rows as read and checked: no two with the same prefix and valid_from.
  Tariff(std::vector<TariffRow> rows, std::string sha256);

  // The row pricing `dialled` on `day` (YYYYMMDD), or nullptr.
  const TariffRow* Match(std::string_view dialled, int32_t day) const;

  const std::vector<TariffRow>& rows() const { return rows_; }
  // Of the file's bytes, lower-case hex.
  const std::string& sha256() const { return sha256_; }

 private:
  struct PrefixRows {
    uint32_t row;    // into rows_, the one whose prefix this is
    uint32_t first;  // into byDate_
    uint32_t count;
  };

  std::vector<TariffRow> rows_;
  std::string sha256_;
  std::vector<PrefixRows> prefixes_;  // by prefix
  std::vector<uint32_t> byDate_;      // rows_ indices by prefix, then valid_from
  std::vector<bool> hasLength_;       // some prefix has this many characters
};

}  // namespace smdr::host::accounting
