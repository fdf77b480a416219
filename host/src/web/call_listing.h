// One page of calls under a filter, in a chosen order, by keyset: the page
// after (or before) the last row shown, never an OFFSET, so that every page
// costs the same however deep it lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host::web {

enum class SortKey { kStart, kDuration, kExtension, kNumber, kCost };

inline constexpr int kDefaultPageSize = 100;
inline constexpr int kLargestPageSize = 500;

struct Listing {
  SortKey sort = SortKey::kStart;
  bool descending = true;
  // A row's key as Cursor() wrote it; the page starts after / ends before it.
  std::string after;
  std::string before;
  bool last = false;  // the last page
  int limit = kDefaultPageSize;
};

struct CallView {
  int64_t id = 0;
  std::string start;
  int64_t duration = 0;
  std::string extension;
  std::string name;
  std::string department;
  std::string number;
  std::string callClass;
  std::string destination;
  std::optional<int64_t> costCents;
  std::string currency;  // of the tariff that priced it
  std::string site;
  std::string direction;
  std::optional<std::string> trunk, callerNumber, accountCode;  // bytes from the PBX
  std::optional<int64_t> pbxCostCents;
  std::string cursor;
};

struct CallPage {
  std::vector<CallView> calls;
  bool hasPrevious = false;
  bool hasNext = false;
};

const char* SortName(SortKey key);
// False when `name` is no sort key.
bool SortKeyOf(const std::string& name, SortKey& key);
// Whether `cursor` has the shape of a key of `key`.
bool IsCursorOf(SortKey key, const std::string& cursor);

// False with `error` set when the database could not be read.
// `where` is WhereClause() of the filter for the store's engine.
bool FetchCallPage(StoreReader& store, const FilterSql& where, const Listing& listing, CallPage& page, std::string& error);

}  // namespace smdr::host::web
