// Where the SQL of the two engines differs, side by side: the local SQLite
// file keeps times as text and PBX bytes in TEXT columns; the central
// PostgreSQL store keeps timestamps, UTF-8 text with the exact bytes beside
// it when they are not UTF-8, and every store's directory and tariffs keyed
// by the store and the site. Calls are `c`, directory entries `e`, tariffs `t`, rejected
// lines `r`.
#pragma once

#include <string>
#include <vector>

#include "query/call_filter.h"
#include "query/store_reader.h"

namespace smdr::host {

struct SqlDialect {
  const char* callStart;     // "YYYY-MM-DD HH:MM:SS"
  const char* callDate;      // "YYYY-MM-DD", as the PBX printed it
  const char* startDay;      // "YYYY-MM-DD" of the start
  const char* startHour;     // "00" to "23"
  const char* startHourNumber;
  const char* extension;     // the bytes from the PBX
  const char* dialedNumber;  // the bytes from the PBX
  const char* receivedAt;    // of a rejected line: "YYYY-MM-DDTHH:MM:SSZ", UTC
  const char* callReceivedAt;  // the same of a call
  const char* directoryJoin;  // e to c
  const char* tariffJoin;     // t to c
  const char* storeKey;       // the store whose directory and tariffs a call is read with
  const char* byteOrder;      // after a text expression: compare as bytes
  const char* notDigitsPattern;  // "x GLOB" or "x ~": then a pattern of anything but digits
  // direction, trunk, caller number, account code (the bytes from the PBX)
  // and the PBX's own cost, in this order.
  const char* describedFields;
};

const SqlDialect& DialectOf(Engine engine);

// "calls c LEFT JOIN extensions e ON ...": the calls a filter is written
// against, with the directory entry of each call's extension.
std::string FilteredCalls(const StoreReader& store);
// "calls c", joined with the directory only when `filter` reads it.
std::string CallsFor(const StoreReader& store, const CallFilter& filter);

}  // namespace smdr::host
