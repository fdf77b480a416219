// The query parameters of the pages, checked: dates that exist, numbers in
// range, texts of bounded length. A bad one gives the plain message of a
// 400 answer, which names the parameter but never repeats what was sent.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "query/call_filter.h"
#include "web/call_listing.h"
#include "web/query_string.h"

namespace smdr::host::web {

// The value of `name`, empty when absent. False with `error` set when a
// parameter is not one of `known` or comes twice.
bool CheckNames(const Parameters& parameters, std::initializer_list<const char*> known, std::string& error);
std::string Value(const Parameters& parameters, const char* name);

// The names ReadCallFilter and ReadListing take, for CheckNames.
#define SMDR_WEB_FILTER_NAMES \
  "since", "until", "site", "extension", "department", "number_prefix", "class", "min_cost", "min_duration"
#define SMDR_WEB_LISTING_NAMES "sort", "order", "after", "before", "last", "limit"

// since, until (a date, or a date and time), site, extension, department,
// number_prefix (digits, * and #), class, min_cost (an amount: 12 or 12.50),
// min_duration (seconds).
bool ReadCallFilter(const Parameters& parameters, CallFilter& filter, std::string& error);
// The same parameters again, for the links of a page.
Parameters FilterParameters(const Parameters& parameters);

// sort, order, after, before, last, limit.
bool ReadListing(const Parameters& parameters, Listing& listing, std::string& error);

// A date YYYY-MM-DD, empty when absent.
bool ReadDate(const Parameters& parameters, const char* name, std::string& date, std::string& error);

}  // namespace smdr::host::web
