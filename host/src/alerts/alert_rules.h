// The alerts file's content: channels that deliver and rules that watch
// every stored call, a source's silence and its link, and the forwarding
// to a central store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "alerts/week_hours.h"

namespace smdr::host::alerts {

enum class ChannelKind { kSmtp, kWebhook, kSyslog };

struct Channel {
  std::string name;
  ChannelKind kind = ChannelKind::kSyslog;
  int line = 0;  // of its table in the file
  std::string url;  // smtp://, smtps://, http:// or https://
  // Mail.
  std::string from;
  std::vector<std::string> to;
  std::string user;
  std::string passwordFile;
  int passwordFileLine = 0;
  bool insecure = false;  // a server off loopback without TLS is allowed
  // Webhook: the body is signed with HMAC-SHA256 when a secret is given.
  std::string secretFile;
  int secretFileLine = 0;
  // Syslog.
  int facility = 0;  // LOG_USER, LOG_LOCAL0, ... as <syslog.h> numbers them
  std::string syslogSocket;  // the local daemon's datagram socket
};

inline constexpr const char* kSystemLogSocket = "/dev/log";
// sun_path holds 108 bytes with its terminating zero.
inline constexpr size_t kLongestSocketPath = 108;

enum class RuleKind {
  kCall,           // each stored call that matches
  kRate,           // the cost of the calls within 60 minutes
  kSilent,         // a live source that stores no call
  kLinkDown,       // a network link or a listener without its PBX
  kLoginRefused,   // the PBX refuses the login
  kDiskFull,       // the disk holding the database (or the spool) is full
  kForwardLag,     // the oldest call not yet confirmed by the central store is too old
  kRestored,       // the database turns out to be restored from an earlier copy
};

struct Rule {
  std::string name;
  RuleKind kind = RuleKind::kCall;
  int line = 0;
  std::vector<std::string> notify;
  // A call matches when it meets every criterion given.
  std::vector<std::string> numbers;
  std::vector<std::string> numberPrefixes;
  std::vector<std::string> extensions;
  std::string callClass;
  std::optional<int64_t> minDurationSeconds;
  std::optional<int64_t> minCostCents;
  std::optional<WeekHours> outside;  // the call alerts when it starts outside these
  int64_t costPerHourCents = 0;      // kRate: more than this within 60 minutes
  int64_t silentSeconds = 0;         // kSilent
  WeekHours during = WeekHours::Always();
  int64_t linkDownSeconds = 0;       // kLinkDown
  int64_t forwardLagSeconds = 0;     // kForwardLag
};

struct AlertConfig {
  std::string path;
  std::vector<Channel> channels;
  std::vector<Rule> rules;
  const Channel* FindChannel(const std::string& name) const;
};

// A stored call as the rules see it.
struct CallFacts {
  std::string_view extension;
  std::string_view dialedNumber;
  std::string_view callClass;  // empty: unrated
  std::optional<int64_t> costCents;
  int64_t durationSeconds = 0;
  int weekday = 0;  // 0 Monday
  int minute = 0;   // of the day the call started, PBX time
};

// For a rule of kind kCall: whether the call meets every criterion.
bool CallMatches(const Rule& rule, const CallFacts& call);

// The criterion of `rule` that only a priced call meets (the tariff gives a
// call its cost and its class): "cost_per_hour", "min_cost" or "class"; null
// when the rule needs none.
const char* PricedCriterion(const Rule& rule);

}  // namespace smdr::host::alerts
