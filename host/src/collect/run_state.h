// What a collecting run holds across its inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "accounting/directory.h"
#include "accounting/rater.h"
#include "accounting/tariff.h"
#include "alerts/alerts_file.h"
#include "alerts/call_alerts.h"
#include "alerts/delivery.h"
#include "collect/outputs.h"
#include "detect/layout_catalog.h"
#include "health/live_counts.h"
#include "session/module_loader.h"
#include "sources/link_watch.h"
#include "store/disk_watch.h"
#include "store/import_ledger.h"

namespace smdr::host {

namespace health {
class CollectorHealth;
}

struct RunState {
  // Alerts: the rules applied as calls are stored, and their delivery.
  // First, so that they outlive the store that tells them of each call.
  std::optional<alerts::AlertConfig> alertConfig;
  std::unique_ptr<alerts::CallAlerts> callAlerts;
  std::unique_ptr<alerts::AlertDelivery> delivery;
  LinkWatch linkWatch;
  DiskWatch diskWatch;  // the disk a live source's calls go to
  DriverModule module;     // the first module
  DriverModule described;  // the described-layouts module, loaded when a layout needs it
  LayoutCatalog catalog;   // every layout detection chooses among
  Outputs outputs;
  ImportCounts total;
  int inputs = 0;
  // Imports that read lines and not one call: the run ends with exit status 1.
  int importsWithoutCall = 0;
  // Health: the counts as the session tallies them, read by /metrics, and
  // what is told once the source is open and the database writable.
  health::LiveCounts liveCounts;
  health::CollectorHealth* health = nullptr;
  // Call accounting, read before any call so that a bad file stops nothing
  // half done.
  std::optional<accounting::Tariff> tariff;
  std::optional<accounting::Directory> directory;
  std::unique_ptr<accounting::Rater> rater;
  int64_t tariffId = 0;
};

}  // namespace smdr::host
