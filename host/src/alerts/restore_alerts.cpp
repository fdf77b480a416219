#include "alerts/restore_alerts.h"

#include "alerts/outbox.h"
#include "dates/date_fields.h"

namespace smdr::host::alerts {

bool WriteRestoreAlerts(sqlite3* db, const AlertConfig& config, const std::string& site, const RestoreFacts& facts,
                        bool& wrote, std::string& error) {
  wrote = false;
  for (const Rule& rule : config.rules) {
    if (rule.kind != RuleKind::kRestored) continue;
    NewAlert alert{NewAlertUid(), site, rule.name, "restored", std::nullopt, LocalTimeNowText(), {}, rule.notify};
    alert.text = RestoreAlertText({alert.uid, site, rule.name}, facts);
    if (!WriteAlert(db, alert, error)) return false;
    wrote = true;
  }
  return true;
}

}  // namespace smdr::host::alerts
