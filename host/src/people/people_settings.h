// The settings of the settings file (--config) about people rather than the
// collector: how many last digits of a dialled number each role sees hidden,
// and how long calls and the access log are kept.
//
//   mask_digits = { manager = 0, viewer = 3 }
//   retention_months = 24
//   anonymise = false          # true: old calls lose their number's last digits instead
//   anonymise_digits = 3
//   audit_retention_months = 24
//
// The collector reads the same file and passes over these keys (after
// checking them); serve, prune, report, calls and audit read them with their
// own --config.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "people/accounts.h"
#include "people/role.h"
#include "query/scope.h"

namespace smdr::host::people {

struct PeopleSettings {
  int maskManager = 0;
  int maskViewer = 0;
  int retentionMonths = 0;  // 0: calls are kept
  bool anonymise = false;
  int anonymiseDigits = 3;
  int auditRetentionMonths = 0;  // 0: the access log is kept
  std::string db;                // the collector's `db`, empty when the file names none

  // An admin sees whole numbers.
  int MaskFor(Role role) const;
};

// The scope an account reads with: its departments and sites, and the
// digits the settings hide from its role (an admin's: everything, whole).
Scope ScopeOf(const Account& account, const PeopleSettings& settings);

// The most months a retention may name (a hundred years).
inline constexpr int kMostRetentionMonths = 1200;

// Whether `key` of the settings file is one of these settings.
bool IsPeopleSetting(std::string_view key);
// Takes the value of one of them into `settings`: empty, or what is wrong
// with it (without the file and line).
std::string TakePeopleSetting(std::string_view key, const toml::node& node, PeopleSettings& settings);
// Every one of them from the settings file at `path` (other keys are the
// collector's). False with `error` set ("FILE:LINE: what").
bool ReadPeopleSettings(const std::string& path, PeopleSettings& settings, std::string& error);

}  // namespace smdr::host::people
