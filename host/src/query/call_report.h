// Calls grouped by extension, department, destination, class, day, hour of
// the day or site, with their durations and costs, and a totals row that is
// the exact sum of the rows. Over calls of more than one site an extension
// is the site's: each site's 201 is a row of its own, named from that
// site's directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "query/call_filter.h"
#include "query/report_context.h"
#include "query/store_reader.h"

namespace smdr::host {

enum class ReportGrouping { kExtension, kDepartment, kDestination, kClass, kDay, kHour, kSite };

// The option word of each grouping ("extension", ...) and back.
const char* GroupingName(ReportGrouping grouping);
std::optional<ReportGrouping> GroupingNamed(const std::string& name);

// The label of calls without a department, destination or class.
inline constexpr char kNoDepartment[] = "(no department)";
inline constexpr char kNoDestination[] = "(no destination)";
inline constexpr char kNoClass[] = "(no class)";

struct ReportRow {
  std::string site;        // by extension: the site of the extension
  std::string key;         // the extension, department, ..., day (YYYY-MM-DD), hour ("00" to "23"), site
  std::string name;        // by extension: from the directory, "" when it has no entry
  std::string department;  // by extension: from the directory, kNoDepartment when it has no entry
  int64_t calls = 0;
  int64_t durationSeconds = 0;
  int64_t pulses = 0;
  int64_t costCents = 0;  // of the rated calls
  int64_t unratedCalls = 0;
};

// Cost per rated call, in cents rounded half up; none without rated calls.
std::optional<int64_t> AverageCostCents(const ReportRow& row);

struct CallReport {
  ReportGrouping grouping = ReportGrouping::kExtension;
  // By extension over calls of more than one site: the rows are each a
  // site's extension and are shown with their site.
  bool perSite = false;
  // By site (in byte order), then keys that are numbers in the order of
  // their value, then text.
  std::vector<ReportRow> rows;
  ReportRow totals;  // the sum of the rows; key "Total"
};

// The rows in one pass over the calls; with `context` set, what its header
// says (sites and tariffs) comes from that same pass.
bool LoadCallReport(StoreReader& store, const CallFilter& filter, ReportGrouping grouping, CallReport& report,
                    std::string& error, ReportContext* context = nullptr);

}  // namespace smdr::host
