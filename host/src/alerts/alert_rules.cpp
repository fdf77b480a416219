/*
 * Decides whether a stored call meets a call rule, finds a channel by its name, and names the
 * criterion that makes a rule depend on priced calls.
 */
#include "alerts/alert_rules.h"

#include <algorithm>

namespace smdr::host::alerts {

// The pointer leads into channels, so it is valid only while that vector is unchanged.
const Channel* AlertConfig::FindChannel(const std::string& name) const {
  for (const Channel& channel : channels) {
    if (channel.name == name) return &channel;
  }
  return nullptr;
}

static bool OneOf(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

static bool StartsWithOneOf(const std::vector<std::string>& prefixes, std::string_view text) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [text](const std::string& prefix) { return text.starts_with(prefix); });
}

// Criteria left empty are skipped, so a call rule without any matches every call. Numbers and
// prefixes given together must both hold.
bool CallMatches(const Rule& rule, const CallFacts& call) {
  if (rule.kind != RuleKind::kCall) return false;
  if (!rule.numbers.empty() && !OneOf(rule.numbers, call.dialedNumber)) return false;
  if (!rule.numberPrefixes.empty() && !StartsWithOneOf(rule.numberPrefixes, call.dialedNumber)) return false;
  if (!rule.extensions.empty() && !OneOf(rule.extensions, call.extension)) return false;
  if (!rule.callClass.empty() && rule.callClass != call.callClass) return false;
  if (rule.minDurationSeconds && call.durationSeconds < *rule.minDurationSeconds) return false;
  // An unrated call fails even a minimum of 0, as it has no cost to compare.
  if (rule.minCostCents && (!call.costCents || *call.costCents < *rule.minCostCents)) return false;
  if (rule.outside && rule.outside->Contains(call.weekday, call.minute)) return false;
  return true;
}

const char* PricedCriterion(const Rule& rule) {
  switch (rule.kind) {
    case RuleKind::kRate:
      return "cost_per_hour";
    case RuleKind::kCall:
      // With both a minimum cost and a class given, the cost is the one named.
      if (rule.minCostCents) return "min_cost";
      if (!rule.callClass.empty()) return "class";
      return nullptr;
    case RuleKind::kSilent:
    case RuleKind::kLinkDown:
    case RuleKind::kLoginRefused:
    case RuleKind::kDiskFull:
    case RuleKind::kForwardLag:
    case RuleKind::kRestored:
      return nullptr;
  }
  return nullptr;
}

}  // namespace smdr::host::alerts
