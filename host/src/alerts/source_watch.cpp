/*
 * Turns successive snapshots of a live source into events that mark where a watched state begins
 * and where it ends. The constructor picks the rules about source states, Reopen restores states
 * that an earlier run left open, and Tick compares each snapshot with what is stored per rule. The
 * `alerted` flag decides what can come next: while false a state can begin, while true it can end.
 * Reopen therefore belongs before the first Tick, or a state still open could be alerted a second
 * time.
 */
#include "alerts/source_watch.h"

namespace smdr::host::alerts {

const char* SourceStateKind(RuleKind kind) {
  switch (kind) {
    case RuleKind::kSilent:
      return "silent";
    case RuleKind::kLinkDown:
      return "link_down";
    case RuleKind::kLoginRefused:
      return "login_refused";
    case RuleKind::kDiskFull:
      return "disk_full";
    case RuleKind::kForwardLag:
      return "forward_lag";
    case RuleKind::kCall:
    case RuleKind::kRate:
    case RuleKind::kRestored:
      return "";
  }
  return "";
}

// Keeps pointers to the rules inside `config`, so that object must outlive this one and its rule
// list must not change. With `startMs` as the last stored time, a call counts as new only if it
// was stored after the run began.
SourceWatch::SourceWatch(const AlertConfig& config, int64_t startMs) : lastTickMs_(startMs) {
  for (const Rule& rule : config.rules) {
    if (rule.kind == RuleKind::kSilent || rule.kind == RuleKind::kLinkDown || rule.kind == RuleKind::kLoginRefused ||
        rule.kind == RuleKind::kDiskFull || rule.kind == RuleKind::kForwardLag) {
      watched_.push_back({&rule, false, 0, startMs, startMs});
    }
  }
}

// The length is cut to whole seconds: from 10000 to 72999 ms gives 62.
static WatchEvent Event(const Rule* rule, bool cleared, int64_t sinceMs, int64_t nowMs) {
  WatchEvent event{rule, {}, sinceMs};
  event.state.kind = SourceStateKind(rule->kind);
  event.state.cleared = cleared;
  event.state.seconds = (nowMs - sinceMs) / 1000;
  return event;
}

std::vector<WatchEvent> SourceWatch::Tick(const SourceView& view) {
  std::vector<WatchEvent> events;
  // A wall clock that was set back counts as no time passed, so it cannot reduce the silence
  // already counted.
  const int64_t elapsed = view.nowMs > lastTickMs_ ? view.nowMs - lastTickMs_ : 0;
  lastTickMs_ = view.nowMs;
  for (Watched& watched : watched_) {
    const Rule& rule = *watched.rule;
    switch (rule.kind) {
      case RuleKind::kSilent: {
        const bool called = view.lastStoredMs > watched.lastStoredMs;
        if (called) {
          // The silence ended when the call was stored, not at this tick, so its length is
          // measured up to lastStoredMs.
          if (watched.alerted) events.push_back(Event(&rule, true, watched.sinceMs, view.lastStoredMs));
          watched.alerted = false;
          watched.quietMs = 0;
          watched.lastStoredMs = view.lastStoredMs;
          watched.sinceMs = view.lastStoredMs;
          break;
        }
        // Only the rule's hours count towards the silence.
        if (rule.during.Contains(view.weekday, view.minute)) watched.quietMs += elapsed;
        // With silentSeconds at 600 this needs 600000 ms counted within the rule's hours. The
        // event's own length runs from the last call or the run's start, so it can be longer, as
        // hours outside the rule are part of it.
        if (!watched.alerted && watched.quietMs >= rule.silentSeconds * 1000) {
          watched.alerted = true;
          events.push_back(Event(&rule, false, watched.sinceMs, view.nowMs));
        }
        break;
      }
      case RuleKind::kLinkDown: {
        if (!view.hasLink) break;
        if (view.linkUp) {
          if (watched.alerted) events.push_back(Event(&rule, true, watched.sinceMs, view.nowMs));
          watched.alerted = false;
          break;
        }
        // A change time of 0 means there is none to count from, so the stored begin is used, which
        // is the run's start until an alert or Reopen replaces it.
        const int64_t downSince = view.linkChangedMs != 0 ? view.linkChangedMs : watched.sinceMs;
        if (!watched.alerted && view.nowMs - downSince >= rule.linkDownSeconds * 1000) {
          watched.alerted = true;
          watched.sinceMs = downSince;
          events.push_back(Event(&rule, false, downSince, view.nowMs));
        }
        break;
      }
      case RuleKind::kLoginRefused: {
        // Until the link has shown either, a refusal that an earlier run
        // alerted stays open.
        if (!view.hasLink) break;
        if (view.login == LoginVerdict::kRefused && !watched.alerted) {
          watched.alerted = true;
          watched.sinceMs = view.nowMs;
          events.push_back(Event(&rule, false, view.nowMs, view.nowMs));
        } else if (view.login == LoginVerdict::kAccepted && watched.alerted) {
          watched.alerted = false;
          events.push_back(Event(&rule, true, watched.sinceMs, view.nowMs));
        }
        break;
      }
      case RuleKind::kDiskFull: {
        if (view.diskFull && !watched.alerted) {
          watched.alerted = true;
          // The begin is kept here because the clearing event measures from it once the disk is no
          // longer full.
          watched.sinceMs = view.diskFullSinceMs;
          events.push_back(Event(&rule, false, view.diskFullSinceMs, view.nowMs));
        } else if (!view.diskFull && watched.alerted) {
          watched.alerted = false;
          events.push_back(Event(&rule, true, watched.sinceMs, view.nowMs));
        }
        break;
      }
      case RuleKind::kForwardLag: {
        // The age of the oldest call the central store has not confirmed;
        // caught up once it is below the limit again.
        const bool late = view.oldestUnconfirmedMs != 0 &&
                          view.nowMs - view.oldestUnconfirmedMs >= rule.forwardLagSeconds * 1000;
        // With a limit of 300 seconds, a call waiting 300000 ms is late and one waiting 299999 ms
        // is not. sinceMs keeps the begin of the first late call, even if other calls become the
        // oldest before the state clears.
        if (late && !watched.alerted) {
          watched.alerted = true;
          watched.sinceMs = view.oldestUnconfirmedMs;
          events.push_back(Event(&rule, false, watched.sinceMs, view.nowMs));
        } else if (!late && watched.alerted) {
          watched.alerted = false;
          events.push_back(Event(&rule, true, watched.sinceMs, view.nowMs));
        }
        break;
      }
      // The constructor adds no rule of these kinds to the list. They are named so that the switch
      // covers them without a default.
      case RuleKind::kCall:
      case RuleKind::kRate:
      case RuleKind::kRestored:
        break;
    }
  }
  return events;
}

// Matches by rule name, and a name that is not watched changes nothing. For a silence the last
// stored time stays at the run's start, so the first call stored after it clears the alert.
void SourceWatch::Reopen(const std::string& ruleName, int64_t sinceMs) {
  for (Watched& watched : watched_) {
    if (watched.rule->name != ruleName) continue;
    watched.alerted = true;
    watched.sinceMs = sinceMs;
  }
}

std::vector<const Rule*> SourceWatch::Rules() const {
  std::vector<const Rule*> rules;
  for (const Watched& watched : watched_) rules.push_back(watched.rule);
  return rules;
}

}  // namespace smdr::host::alerts
