/*
 * Opens the run's outputs, starts alert delivery, then stores the directory and tariff and builds
 * the rater that prices calls. Call alerts are made first because the outputs take them as their
 * observer. The pieces stay in RunState, so a second call with the same state keeps the call
 * alerts and delivery it finds.
 */
#include "collect/open_store.h"

#include "accounting/money.h"
#include "accounting/tariff_store.h"
#include "collect/make_source.h"
#include "health/collector_health.h"
#include "session/log_sink.h"

namespace smdr::host {

static void StartAlerts(const CollectOptions& options, bool live, RunState& run) {
  if (!run.alertConfig || run.delivery) return;
  run.delivery = std::make_unique<alerts::AlertDelivery>(*run.alertConfig, options.dbPath, options.site,
                                                         options.busyTimeoutMs);
  if (live) {
    // run.callAlerts is declared before run.delivery and so destroyed after it, which keeps this
    // plain pointer good while the delivery exists.
    alerts::CallAlerts* callAlerts = run.callAlerts.get();
    const bool hasLink = options.source == SourceKind::kListen || options.source == SourceKind::kConnect;
    run.delivery->WatchSource(SourceLabel(options), [callAlerts] { return callAlerts->lastStoredMs(); },
                              hasLink ? &run.linkWatch : nullptr, &run.diskWatch);
  }
  if (health::CollectorHealth* health = run.health) {
    run.delivery->OnAttempt([health](const std::string& channel, bool sent) { health->NoteDelivery(channel, sent); });
  }
  alerts::AlertDelivery* delivery = run.delivery.get();
  run.callAlerts->OnAlertsCommitted([delivery] { delivery->Wake(); });
  run.delivery->Start();
}

bool OpenStore(const CollectOptions& options, bool live, RunState& run, std::string& error) {
  if (run.alertConfig && !run.callAlerts) {
    run.callAlerts = std::make_unique<alerts::CallAlerts>(*run.alertConfig, options.site, live || options.alertImports);
  }
  if (!OpenOutputs(options, live, run.callAlerts.get(), run.outputs, error)) return false;
  // The schema is upgraded now: the outbox is there to deliver from.
  StartAlerts(options, live, run);
  // Without a database the directory and tariff have nowhere to go, and no rater is made.
  if (!run.outputs.db) return true;
  sqlite3* db = run.outputs.db->handle();
  if (run.directory && !accounting::ReplaceDirectory(db, *run.directory, error)) return false;
  if (!run.tariff) return true;
  // Read back even when this run was given no directory, so pricing uses what the database holds.
  run.directory = accounting::LoadStoredDirectory(db, error);
  if (!run.directory) return false;
  const std::optional<int64_t> id = accounting::SaveTariff(db, *run.tariff, options.tariffPath, options.currency, error);
  if (!id) return false;
  run.tariffId = *id;
  std::optional<int64_t> pulsePrice;
  // With no pulse price given the rater gets nullopt, which differs from a price of 0.
  if (!options.pulsePrice.empty()) pulsePrice = accounting::ParseAmount(options.pulsePrice).tenThousandths;
  run.rater = std::make_unique<accounting::Rater>(*run.tariff, &*run.directory, pulsePrice);
  Log().Host(LogLevel::kInfo, "pricing the calls with " + options.tariffPath + " (tariff " + std::to_string(*id) + ")");
  return true;
}
}  // namespace smdr::host
