/*
 * Raises one alert for each configured rule of the restored kind and hands it to the outbox,
 * leaving the transaction to the caller.
 */
#include "alerts/restore_alerts.h"

#include "alerts/outbox.h"
#include "dates/date_fields.h"
#include "session/log_sink.h"

namespace smdr::host::alerts {

bool WriteRestoreAlerts(sqlite3* db, const AlertConfig& config, const std::string& site, const RestoreFacts& facts,
                        bool& wrote, std::string& error) {
  wrote = false;
  for (const Rule& rule : config.rules) {
    if (rule.kind != RuleKind::kRestored) continue;
    NewAlert alert;
    alert.uid = NewAlertUid();
    alert.site = site;
    alert.rule = rule.name;
    alert.kind = "restored";
    alert.eventTime = LocalTimeNowText();
    alert.channels = rule.notify;
    alert.text = RestoreAlertText({alert.uid, site, rule.name}, facts);
    // A delivery that cannot be written leaves the alert its other channels.
    std::vector<std::string> lost;
    // Stops at the first alert that cannot be written. `wrote` may already be true from an earlier
    // rule, so it counts only when the function returns true.
    if (!WriteAlert(db, alert, lost, error)) return false;
    for (const std::string& why : lost) Log().Host(LogLevel::kError, "alert " + alert.uid + ": " + why);
    wrote = true;
  }
  return true;
}

}  // namespace smdr::host::alerts
