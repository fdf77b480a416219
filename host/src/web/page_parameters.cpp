/*
 * Turns the query parameters of a request into checked values: a call filter, a listing order with
 * its position, or a single date. The readers look values up by name and stop at the first bad one
 * with a message in `error`. They ignore names they do not know and take the first of a repeated
 * one, so CheckNames has to run beforehand to turn those away. An absent parameter and an empty
 * one are treated alike. After a failure the output may be partly filled and should not be used.
 */
#include "web/page_parameters.h"

#include <algorithm>
#include <cstring>

#include "dates/iso_date.h"
#include "dates/period.h"
#include "query/filter_values.h"
#include "query/money.h"

namespace smdr::host::web {

bool CheckNames(const Parameters& parameters, std::initializer_list<const char*> known, std::string& error) {
  for (size_t i = 0; i < parameters.size(); ++i) {
    const std::string& name = parameters[i].first;
    const bool isKnown =
        std::any_of(known.begin(), known.end(), [&name](const char* candidate) { return name == candidate; });
    if (!isKnown) {
      // The unknown name is not repeated in the message. The one for a duplicate may show its
      // name, since by then it has matched one of `known`.
      error = "this page takes no such query parameter";
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (parameters[j].first == name) {
        error = "query parameter " + name + " is given twice";
        return false;
      }
    }
  }
  return true;
}

std::string Value(const Parameters& parameters, const char* name) {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return "";
}

static bool AllOf(const std::string& text, const char* allowed) {
  // strchr also finds the terminating zero of `allowed`, so a zero byte in the text would pass
  // without the first test.
  return std::all_of(text.begin(), text.end(), [allowed](char c) { return c != '\0' && std::strchr(allowed, c); });
}

static bool ReadWhole(const std::string& text, size_t maxDigits, int64_t& value) {
  // The digit limit keeps the sum below from overflowing: 8 digits give at most 99999999. Signs
  // and spaces fail, and leading zeros count as digits.
  if (text.empty() || text.size() > maxDigits || !AllOf(text, "0123456789")) return false;
  value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return true;
}

static bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

bool ReadDate(const Parameters& parameters, const char* name, std::string& date, std::string& error) {
  date = Value(parameters, name);
  if (date.empty() || IsCalendarDate(date)) return true;
  return Fail(error, std::string(name) + " takes a date that exists, YYYY-MM-DD");
}

bool ReadCallFilter(const Parameters& parameters, CallFilter& filter, std::string& error) {
  // Starts from a fresh filter, so nothing from an earlier use remains and absent parameters keep
  // their defaults.
  filter = CallFilter();
  Period period{Value(parameters, "since"), Value(parameters, "until"), ""};
  if (!period.since.empty() && !IsDateOrDateTime(period.since)) {
    return Fail(error, "since takes a date (YYYY-MM-DD) or a date and time (YYYY-MM-DD HH:MM[:SS]) that exists");
  }
  if (!period.until.empty() && !IsDateOrDateTime(period.until)) {
    return Fail(error, "until takes a date (YYYY-MM-DD) or a date and time (YYYY-MM-DD HH:MM[:SS]) that exists");
  }
  if (period.SinceAfterUntil()) return Fail(error, "since lies after until");
  filter.sinceStart = period.SinceStart();
  filter.untilStart = period.UntilStart();
  filter.site = Value(parameters, "site");
  filter.extension = Value(parameters, "extension");
  filter.department = Value(parameters, "department");
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"site", filter.site},
                                   {"extension", filter.extension},
                                   {"department", filter.department}}) {
    if (!text.empty() && !IsFilterText(text)) {
      return Fail(error, std::string(name) + " takes up to " + std::to_string(kMaxFilterText) +
                             " bytes without control characters");
    }
  }
  filter.numberPrefix = Value(parameters, "number_prefix");
  if (!filter.numberPrefix.empty() && !IsNumberPrefix(filter.numberPrefix)) {
    return Fail(error, "number_prefix takes up to " + std::to_string(kMaxNumberPrefix) + " digits, * and #");
  }
  filter.callClass = Value(parameters, "class");
  if (!filter.callClass.empty() && !IsCallClass(filter.callClass)) {
    return Fail(error, std::string("class takes one of ") + CallClassList());
  }
  const std::string minCost = Value(parameters, "min_cost");
  if (!minCost.empty()) {
    int64_t cents = 0;
    if (!ParseAmountCents(minCost, cents)) return Fail(error, "min_cost takes an amount such as 12 or 12.50");
    filter.minCostCents = cents;
  }
  const std::string minDuration = Value(parameters, "min_duration");
  if (!minDuration.empty()) {
    int64_t seconds = 0;
    if (!ReadWhole(minDuration, 8, seconds) || seconds > kMaxFilterDurationSeconds) {
      return Fail(error, "min_duration takes a number of seconds up to " + std::to_string(kMaxFilterDurationSeconds));
    }
    filter.minDurationSeconds = seconds;
  }
  return true;
}

Parameters FilterParameters(const Parameters& parameters) {
  Parameters kept;
  // Every filter name is kept, in the macro's order, with an empty value where the request had
  // none.
  for (const char* name : {SMDR_WEB_FILTER_NAMES}) kept.emplace_back(name, Value(parameters, name));
  return kept;
}

bool ReadListing(const Parameters& parameters, Listing& listing, std::string& error) {
  listing = Listing();
  const std::string sort = Value(parameters, "sort");
  // The sort key has to be settled before the cursors are checked, because IsCursorOf tests them
  // against `listing.sort`.
  if (!sort.empty() && !SortKeyOf(sort, listing.sort)) {
    return Fail(error, "sort takes one of start, duration, extension, number, cost");
  }
  const std::string order = Value(parameters, "order");
  if (!order.empty() && order != "asc" && order != "desc") return Fail(error, "order takes asc or desc");
  // Descending unless asc is asked for, so an absent order means descending.
  listing.descending = order != "asc";
  listing.after = Value(parameters, "after");
  listing.before = Value(parameters, "before");
  const std::string last = Value(parameters, "last");
  if (!last.empty() && last != "1") return Fail(error, "last takes 1");
  listing.last = last == "1";
  // Each is a different place to start the page from, so at most one may be set: after together
  // with last=1 adds up to 2 and fails.
  if (static_cast<int>(!listing.after.empty()) + static_cast<int>(!listing.before.empty()) +
          static_cast<int>(listing.last) > 1) {
    return Fail(error, "after, before and last exclude each other");
  }
  if (!listing.after.empty() && !IsCursorOf(listing.sort, listing.after)) {
    return Fail(error, "after does not name a row of this order");
  }
  if (!listing.before.empty() && !IsCursorOf(listing.sort, listing.before)) {
    return Fail(error, "before does not name a row of this order");
  }
  const std::string limit = Value(parameters, "limit");
  if (!limit.empty()) {
    int64_t rows = 0;
    // Three digits at most, then the range: 050 reads as 50, while 0 and 0050 are refused. Without
    // a limit the listing's default stays.
    if (!ReadWhole(limit, 3, rows) || rows < 1 || rows > kLargestPageSize) {
      return Fail(error, "limit takes a number of rows from 1 to " + std::to_string(kLargestPageSize));
    }
    listing.limit = static_cast<int>(rows);
  }
  return true;
}

}  // namespace smdr::host::web
