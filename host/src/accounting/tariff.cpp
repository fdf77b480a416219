#include "accounting/tariff.h"

#include <algorithm>

namespace smdr::host::accounting {

const char* CallClassName(CallClass callClass) {
  switch (callClass) {
    case CallClass::kInternal: return "internal";
    case CallClass::kLocal: return "local";
    case CallClass::kNational: return "national";
    case CallClass::kMobile: return "mobile";
    case CallClass::kInternational: return "international";
    case CallClass::kPremium: return "premium";
    case CallClass::kFree: return "free";
    case CallClass::kOther: return "other";
  }
  return "other";
}

std::optional<CallClass> CallClassOfName(std::string_view name) {
  static const CallClass kClasses[] = {CallClass::kInternal, CallClass::kLocal,         CallClass::kNational,
                                       CallClass::kMobile,   CallClass::kInternational, CallClass::kPremium,
                                       CallClass::kFree,     CallClass::kOther};
  for (CallClass callClass : kClasses) {
    if (name == CallClassName(callClass)) return callClass;
  }
  return std::nullopt;
}

Tariff::Tariff(std::vector<TariffRow> rows, std::string sha256) : rows_(std::move(rows)), sha256_(std::move(sha256)) {
  byDate_.resize(rows_.size());
  for (uint32_t i = 0; i < byDate_.size(); ++i) byDate_[i] = i;
  std::sort(byDate_.begin(), byDate_.end(), [this](uint32_t a, uint32_t b) {
    const TariffRow& x = rows_[a];
    const TariffRow& y = rows_[b];
    if (x.prefix != y.prefix) return x.prefix < y.prefix;
    return x.validFrom < y.validFrom;
  });
  std::size_t longest = 0;
  for (uint32_t i = 0; i < byDate_.size(); ++i) {
    const std::string& prefix = rows_[byDate_[i]].prefix;
    if (prefixes_.empty() || rows_[prefixes_.back().row].prefix != prefix) {
      prefixes_.push_back({byDate_[i], i, 0});
      longest = std::max(longest, prefix.size());
    }
    ++prefixes_.back().count;
  }
  hasLength_.assign(longest + 1, false);
  for (const PrefixRows& group : prefixes_) hasLength_[rows_[group.row].prefix.size()] = true;
}

const TariffRow* Tariff::Match(std::string_view dialled, int32_t day) const {
  // The longest prefix wins. When none of its rows is valid yet on that day
  // (every valid_from after it), the next shorter prefix with a valid row
  // prices the call: a number is never left unrated only because a longer,
  // newer prefix was added to the tariff with a later date.
  if (hasLength_.empty()) return nullptr;
  std::size_t length = std::min(dialled.size(), hasLength_.size() - 1);
  for (;; --length) {
    if (hasLength_[length]) {
      const std::string_view key = dialled.substr(0, length);
      const auto group =
          std::lower_bound(prefixes_.begin(), prefixes_.end(), key,
                           [this](const PrefixRows& g, std::string_view k) { return rows_[g.row].prefix < k; });
      if (group != prefixes_.end() && rows_[group->row].prefix == key) {
        // Rows by valid_from, ascending: the last one not after the day.
        for (uint32_t i = group->count; i > 0; --i) {
          const TariffRow& row = rows_[byDate_[group->first + i - 1]];
          if (row.validFrom <= day) return &row;
        }
      }
    }
    if (length == 0) return nullptr;
  }
}

}  // namespace smdr::host::accounting
