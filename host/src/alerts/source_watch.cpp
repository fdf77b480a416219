#include "alerts/source_watch.h"

namespace smdr::host::alerts {

SourceWatch::SourceWatch(const AlertConfig& config, int64_t startMs) : lastTickMs_(startMs) {
  for (const Rule& rule : config.rules) {
    if (rule.kind == RuleKind::kSilent || rule.kind == RuleKind::kLinkDown || rule.kind == RuleKind::kLoginRefused) {
      watched_.push_back({&rule, false, 0, startMs, startMs});
    }
  }
}

static WatchEvent Event(const Rule* rule, const char* kind, bool cleared, int64_t sinceMs, int64_t nowMs) {
  WatchEvent event{rule, {}, sinceMs};
  event.state.kind = kind;
  event.state.cleared = cleared;
  event.state.seconds = (nowMs - sinceMs) / 1000;
  return event;
}

std::vector<WatchEvent> SourceWatch::Tick(const SourceView& view) {
  std::vector<WatchEvent> events;
  const int64_t elapsed = view.nowMs > lastTickMs_ ? view.nowMs - lastTickMs_ : 0;
  lastTickMs_ = view.nowMs;
  for (Watched& watched : watched_) {
    const Rule& rule = *watched.rule;
    switch (rule.kind) {
      case RuleKind::kSilent: {
        const bool called = view.lastStoredMs > watched.lastStoredMs;
        if (called) {
          if (watched.alerted) events.push_back(Event(&rule, "silent", true, watched.sinceMs, view.lastStoredMs));
          watched.alerted = false;
          watched.quietMs = 0;
          watched.lastStoredMs = view.lastStoredMs;
          watched.sinceMs = view.lastStoredMs;
          break;
        }
        // Only the rule's hours count towards the silence.
        if (rule.during.Contains(view.weekday, view.minute)) watched.quietMs += elapsed;
        if (!watched.alerted && watched.quietMs >= rule.silentSeconds * 1000) {
          watched.alerted = true;
          events.push_back(Event(&rule, "silent", false, watched.sinceMs, view.nowMs));
        }
        break;
      }
      case RuleKind::kLinkDown: {
        if (!view.hasLink) break;
        if (view.linkUp) {
          if (watched.alerted) events.push_back(Event(&rule, "link_down", true, watched.sinceMs, view.nowMs));
          watched.alerted = false;
          break;
        }
        const int64_t downSince = view.linkChangedMs != 0 ? view.linkChangedMs : watched.sinceMs;
        if (!watched.alerted && view.nowMs - downSince >= rule.linkDownSeconds * 1000) {
          watched.alerted = true;
          watched.sinceMs = downSince;
          events.push_back(Event(&rule, "link_down", false, downSince, view.nowMs));
        }
        break;
      }
      case RuleKind::kLoginRefused: {
        if (!view.hasLink) break;
        if (view.loginRefused && !watched.alerted) {
          watched.alerted = true;
          watched.sinceMs = view.nowMs;
          events.push_back(Event(&rule, "login_refused", false, view.nowMs, view.nowMs));
        } else if (!view.loginRefused && watched.alerted) {
          watched.alerted = false;
          events.push_back(Event(&rule, "login_refused", true, watched.sinceMs, view.nowMs));
        }
        break;
      }
      case RuleKind::kCall:
      case RuleKind::kRate:
        break;
    }
  }
  return events;
}

}  // namespace smdr::host::alerts
