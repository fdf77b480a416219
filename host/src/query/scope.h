// What one person may see of the calls: the departments and sites of their
// scope, and how many of a dialled number's last digits are hidden from
// them. Part of every call filter, so that the SQL the query layer builds
// holds it whichever page, CSV or report asks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

struct Scope {
  // Empty: every department, and the calls of extensions the directory does
  // not name. Otherwise only the calls of extensions whose department (in
  // the directory, compared A to Z in any letter case) is one of these.
  std::vector<std::string> departments;
  // Empty: every site.
  std::vector<std::string> sites;
  // The last this many digits of a dialled number are shown as X.
  int maskDigits = 0;

  bool Everything() const { return departments.empty() && sites.empty(); }
  bool AllowsSite(std::string_view site) const;
  bool AllowsDepartment(std::string_view department) const;
  // A rejected line holds the number as the PBX printed it and belongs to no
  // department: it is shown only to those who see whole numbers and every
  // department (of their sites).
  bool SeesRejectedLines() const { return departments.empty() && maskDigits == 0; }
};

// Equal with the letters A to Z in any case, as the department filter compares.
bool SameAsciiFolded(std::string_view a, std::string_view b);

}  // namespace smdr::host
