// The rules about a live source rather than a call: silent for too long,
// its link down for too long, its login refused, the disk it writes to
// full, its calls waiting too long for the central store. Each alerts once
// when the state begins and once, cleared, when it ends; never again
// meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "alerts/alert_rules.h"
#include "alerts/alert_text.h"
#include "sources/link_watch.h"

namespace smdr::host::alerts {

// The state a rule watches, as alerts name it: silent, link_down,
// login_refused, disk_full or forward_lag; empty for a rule about calls or a
// restore.
const char* SourceStateKind(RuleKind kind);

// What the source looks like at one tick.
struct SourceView {
  int64_t nowMs = 0;           // wall clock
  int weekday = 0;             // local time now: 0 Monday
  int minute = 0;              // of the day
  int64_t lastStoredMs = 0;    // the last call stored; 0: none this run
  bool hasLink = false;        // a network source: the link fields count
  bool linkUp = false;
  int64_t linkChangedMs = 0;
  LoginVerdict login = LoginVerdict::kUnknown;
  bool diskFull = false;       // a write was refused on a full disk
  int64_t diskFullSinceMs = 0;
  // When the oldest call not yet confirmed by the central store was
  // stored (wall clock); 0: none waits.
  int64_t oldestUnconfirmedMs = 0;
};

struct WatchEvent {
  const Rule* rule;
  SourceState state;  // source and since are filled by the caller
  int64_t sinceMs = 0;
};

class SourceWatch {
 public:
  // `startMs`: when the run began, the start of a silence before any call.
  SourceWatch(const AlertConfig& config, int64_t startMs);
  // The states that began or ended since the last tick.
  std::vector<WatchEvent> Tick(const SourceView& view);
  // A state an earlier run alerted and never cleared, begun at `sinceMs`:
  // open still, so that it is not alerted again, and cleared when it ends.
  void Reopen(const std::string& ruleName, int64_t sinceMs);
  // The rules watched, for the caller to look up their open states.
  std::vector<const Rule*> Rules() const;

 private:
  struct Watched {
    const Rule* rule;
    bool alerted = false;
    int64_t quietMs = 0;       // silence counted within the rule's hours
    int64_t sinceMs = 0;       // when the state began
    int64_t lastStoredMs = 0;  // the call the silence is counted from
  };
  std::vector<Watched> watched_;
  int64_t lastTickMs_;
};

}  // namespace smdr::host::alerts
