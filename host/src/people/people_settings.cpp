/*
 * Reads the people settings from a TOML file and works out from them what an account may see.
 * ReadPeopleSettings parses the file and passes each known key to TakePeopleSetting, which checks
 * the value and stores it. Problems travel back as text, empty meaning none, and get the path and
 * line put in front. ScopeOf then combines an account's departments and sites with the digits
 * hidden from its role.
 */
#include "people/people_settings.h"

#include <fstream>
#include <sstream>

#include "query/number_mask.h"

namespace smdr::host::people {

int PeopleSettings::MaskFor(Role role) const {
  switch (role) {
    case Role::kAdmin: return 0;
    case Role::kManager: return maskManager;
    case Role::kViewer: return maskViewer;
  }
  return maskViewer;
}

// An admin gets the default Scope before any list is copied, so departments or sites stored on an
// admin's account have no effect.
Scope ScopeOf(const Account& account, const PeopleSettings& settings) {
  Scope scope;
  if (account.role == Role::kAdmin) return scope;
  scope.departments = account.departments;
  scope.sites = account.sites;
  scope.maskDigits = settings.MaskFor(account.role);
  return scope;
}

// A key added here also needs a branch in TakePeopleSetting, or it would be read as mask_digits.
static constexpr std::string_view kKeys[] = {"mask_digits", "retention_months", "anonymise", "anonymise_digits",
                                             "audit_retention_months"};

bool IsPeopleSetting(std::string_view key) {
  for (const std::string_view known : kKeys) {
    if (key == known) return true;
  }
  return false;
}

static std::string Number(std::string_view key, const toml::node& node, int most, int& value) {
  const auto* number = node.as_integer();
  // The range is checked on the 64-bit value before the cast; 4294967296 would otherwise become 0
  // as an int. A float such as 3.0 is no integer node and is refused. `value` changes only on
  // success.
  if (number == nullptr || number->get() < 0 || number->get() > most) {
    return "`" + std::string(key) + "` takes a whole number from 0 to " + std::to_string(most);
  }
  value = static_cast<int>(number->get());
  return "";
}

// Call it only for keys IsPeopleSetting accepts, because the last part takes whatever key is left
// for mask_digits.
std::string TakePeopleSetting(std::string_view key, const toml::node& node, PeopleSettings& settings) {
  if (key == "retention_months") return Number(key, node, kMostRetentionMonths, settings.retentionMonths);
  if (key == "audit_retention_months") return Number(key, node, kMostRetentionMonths, settings.auditRetentionMonths);
  if (key == "anonymise_digits") {
    std::string problem = Number(key, node, kMostMaskedDigits, settings.anonymiseDigits);
    // Number lets 0 through, so it is refused here afterwards.
    if (problem.empty() && settings.anonymiseDigits == 0) problem = "`anonymise_digits` takes 1 to 20";
    return problem;
  }
  if (key == "anonymise") {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) return "`anonymise` takes true or false";
    settings.anonymise = flag->get();
    return "";
  }
  // mask_digits = { manager = N, viewer = N }
  const auto* roles = node.as_table();
  if (roles == nullptr) return "`mask_digits` takes the digits each role sees hidden: { manager = 0, viewer = 3 }";
  // A role left out of the table keeps the value it had.
  for (auto&& [role, value] : *roles) {
    if (role.str() == "manager") {
      if (std::string problem = Number("mask_digits.manager", value, kMostMaskedDigits, settings.maskManager);
          !problem.empty()) {
        return problem;
      }
    } else if (role.str() == "viewer") {
      if (std::string problem = Number("mask_digits.viewer", value, kMostMaskedDigits, settings.maskViewer);
          !problem.empty()) {
        return problem;
      }
    } else if (role.str() == "admin") {
      return "`mask_digits`: an admin sees whole numbers; give manager and viewer";
    } else {
      return "`mask_digits` names the roles manager and viewer, not `" + std::string(role.str()) + "`";
    }
  }
  return "";
}

bool ReadPeopleSettings(const std::string& path, PeopleSettings& settings, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the settings file " + path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  toml::table root;
  try {
    root = toml::parse(text.str(), std::string_view(path));
  } catch (const toml::parse_error& problem) {
    error = path + ":" + std::to_string(problem.source().begin.line) + ": " + std::string(problem.description());
    return false;
  }
  // Reset only after the parse worked, so an unreadable or malformed file leaves the caller's
  // settings alone. A bad value further down leaves them partly filled.
  settings = PeopleSettings();
  for (auto&& [key, node] : root) {
    if (key.str() == "db") {
      if (const auto* db = node.as_string()) settings.db = db->get();
      continue;
    }
    // Other keys are passed over without an error.
    if (!IsPeopleSetting(key.str())) continue;
    if (std::string problem = TakePeopleSetting(key.str(), node, settings); !problem.empty()) {
      // The line is that of the value in the file, also when the problem lies inside the
      // mask_digits table.
      error = path + ":" + std::to_string(node.source().begin.line) + ": " + problem;
      return false;
    }
  }
  return true;
}

}  // namespace smdr::host::people
