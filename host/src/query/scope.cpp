/*
 * Answers whether a site or a department lies within a person's scope. Sites are compared byte for
 * byte, departments with the letters A to Z folded.
 */
#include "query/scope.h"

#include <algorithm>

namespace smdr::host {

// Bytes outside A to Z come back unchanged, so accented letters match only in the same case.
static char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Folded(a[i]) != Folded(b[i])) return false;
  }
  return true;
}

bool Scope::AllowsSite(std::string_view site) const {
  return sites.empty() || std::find(sites.begin(), sites.end(), site) != sites.end();
}

bool Scope::AllowsDepartment(std::string_view department) const {
  return departments.empty() || std::any_of(departments.begin(), departments.end(), [department](const std::string& mine) {
           return SameAsciiFolded(mine, department);
         });
}

}  // namespace smdr::host
