// Reads the alerts file (TOML): [[channel]] and [[rule]] tables. Every
// fault is refused with FILE:LINE and what is wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "alerts/alert_rules.h"

namespace smdr::host::alerts {

struct AlertsLoad {
  std::optional<AlertConfig> config;
  std::string error;  // FILE:LINE: what is wrong
};

// `fileName` names the text in the messages. Reads nothing else.
AlertsLoad ReadAlertsText(std::string_view text, const std::string& fileName);
// The file, and the password and secret files it names checked readable
// (their content is read when a message is sent).
AlertsLoad ReadAlertsFile(const std::string& path);

// For a collector that prices no call (no tariff): FILE:LINE and why the
// first rule that could never fire on its calls is refused; empty when no
// rule needs prices.
std::string UnpricedRuleRefusal(const AlertConfig& config);

}  // namespace smdr::host::alerts
