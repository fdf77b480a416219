#include "collect/forward_alerts.h"

#include "alerts/restore_alerts.h"

namespace smdr::host {

RestoreHook RestoreAlertsHook(const alerts::AlertConfig* config, const std::string& site, const std::string& dbPath) {
  if (config == nullptr) return {};
  return [config, site, dbPath](sqlite3* db, const RestoreNotice& notice, std::string& error) {
    const alerts::RestoreFacts facts{dbPath, notice.oldStoreId, notice.newStoreId, notice.lostCalls,
                                     notice.firstLost, notice.lastLost};
    bool wrote = false;
    // The site of the database's calls, which a `forward` run knows only so.
    return alerts::WriteRestoreAlerts(db, *config, notice.site.empty() ? site : notice.site, facts, wrote, error);
  };
}

}  // namespace smdr::host
