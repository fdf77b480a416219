/*
 * Reads the alerts file, TOML with channel and rule tables, into an AlertConfig, or gives one
 * message with file and line and no config. Reader::Read parses the text and hands each table to
 * ReadChannel or ReadRule, channels first, and these take their values through small typed
 * getters. They share fault_: the first refusal is kept, and a table joins config_ only while
 * there is none. ReadAlertsFile also checks that the password and secret files a channel names can
 * be opened. UnpricedRuleRefusal is a separate check on a finished config, for use when no tariff
 * is set.
 */
#include "alerts/alerts_file.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "accounting/money.h"
#include "accounting/tariff.h"
#include "alerts/url_text.h"

namespace smdr::host::alerts {

namespace {

// The first fault found, with its place.
struct Fault {
  int line = 0;
  std::string what;
};

// Reads one text and is then spent: a fault stays set, and Read moves config_ out. ReadAlertsText
// therefore makes a new one for each text. The getters return nullopt both for an absent key and
// for a refused value; Failed() tells the two apart.
class Reader {
 public:
  explicit Reader(std::string fileName) : fileName_(std::move(fileName)) {}
  AlertsLoad Read(std::string_view text);

 private:
  bool Failed() const { return fault_.has_value(); }
  void Refuse(const toml::node& node, std::string what) { Refuse(LineOf(node), std::move(what)); }
  // Keeps the first fault and ignores the rest, so code may go on after a refusal and test
  // Failed() later. First means first in reading order: a fault inside a channel wins over one
  // inside a rule that stands higher in the file.
  void Refuse(int line, std::string what) {
    if (!fault_) fault_ = Fault{line, std::move(what)};
  }
  static int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

  void ReadChannel(const toml::table& table);
  std::optional<std::string> Url(const toml::table& table);
  bool Login(const toml::table& table, Channel& channel);
  void ReadRule(const toml::table& table);
  std::optional<std::string> Text(const toml::table& table, const char* key, bool required);
  std::optional<std::vector<std::string>> Texts(const toml::table& table, const char* key, bool required,
                                                bool (*valid)(std::string_view), const char* shape);
  std::optional<int64_t> Count(const toml::table& table, const char* key, int64_t lowest);
  std::optional<int64_t> Amount(const toml::table& table, const char* key);
  std::optional<bool> Flag(const toml::table& table, const char* key);
  std::optional<WeekHours> Hours(const toml::table& table, const char* key);
  void OnlyKeys(const toml::table& table, const std::set<std::string>& keys, const std::string& what);

  std::string fileName_;
  std::optional<Fault> fault_;
  AlertConfig config_;
};

}  // namespace

// Takes ASCII letters, digits, dash, underscore and dot, 1 to 64 of them. The ranges are spelled
// out, so the locale plays no part.
static bool IsName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// Takes digits, *, # and +, 1 to 32 of them. Spaces do not pass: "0112" is taken, "0 112" is not.
static bool IsDialled(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && c != '*' && c != '#' && c != '+') return false;
  }
  return true;
}

static bool IsPlainText(std::string_view text) {
  if (text.empty() || text.size() > 256) return false;
  for (const char c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC4 would be negative there,
    // fall below 0x20 and be refused as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

static std::string KeyList(const std::set<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  return list;
}

// Catches misspelt keys, which would otherwise go unnoticed because the getters look up only the
// names they know. It points at the line of the key and stops at the first one, since later faults
// would be dropped anyway.
void Reader::OnlyKeys(const toml::table& table, const std::set<std::string>& keys, const std::string& what) {
  for (auto&& [key, node] : table) {
    if (keys.count(std::string(key.str())) != 0) continue;
    Refuse(static_cast<int>(key.source().begin.line),
           "unknown key \"" + std::string(key.str()) + "\" in " + what + " (it takes " + KeyList(keys) + ")");
    return;
  }
}

// An absent key is a fault only when required is set. It has no node of its own, so that fault
// points at the line of the table, while a wrong type or an unfit text points at the value.
std::optional<std::string> Reader::Text(const toml::table& table, const char* key, bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) Refuse(LineOf(table), std::string("the table has no ") + key);
    return std::nullopt;
  }
  const toml::value<std::string>* text = node->as_string();
  if (text == nullptr || !IsPlainText(text->get())) {
    Refuse(*node, std::string(key) + " takes a text of 1 to 256 characters without control characters");
    return std::nullopt;
  }
  return text->get();
}

// An empty list is refused like a wrong type, so a returned list has at least one entry. valid
// judges each item, and a bad item is reported at its own line, which helps when a list runs over
// several. shape is the wording the messages use for the items.
std::optional<std::vector<std::string>> Reader::Texts(const toml::table& table, const char* key, bool required,
                                                      bool (*valid)(std::string_view), const char* shape) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) Refuse(LineOf(table), std::string("the table has no ") + key);
    return std::nullopt;
  }
  const toml::array* array = node->as_array();
  if (array == nullptr || array->empty()) {
    Refuse(*node, std::string(key) + " takes a list of " + shape + " in brackets, such as [\"112\"]");
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const toml::node& item : *array) {
    const toml::value<std::string>* text = item.as_string();
    if (text == nullptr || !valid(text->get())) {
      Refuse(item, std::string(key) + " takes " + shape + " written as quoted texts");
      return std::nullopt;
    }
    texts.push_back(text->get());
  }
  return texts;
}

// The upper limit is 10 times 365 days of 86400 seconds, 315360000 in all, with leap days left
// out. The caller picks lowest: min_duration_s may be 0, while the waiting times of the other
// rules start at 1.
std::optional<int64_t> Reader::Count(const toml::table& table, const char* key, int64_t lowest) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<int64_t>* number = node->as_integer();
  if (number == nullptr || number->get() < lowest || number->get() > int64_t{10} * 365 * 86400) {
    Refuse(*node, std::string(key) + " takes a whole number of seconds from " + std::to_string(lowest) +
                      " to ten years");
    return std::nullopt;
  }
  return number->get();
}

// Gives cents. A whole number counts whole currency units, so 2 becomes 200. A text is parsed to
// ten-thousandths: "1.50" is 15000, which divided by 100 gives 150 cents, while "1.505" is 15050,
// leaves a remainder of 50 and is refused.
std::optional<int64_t> Reader::Amount(const toml::table& table, const char* key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  if (const toml::value<int64_t>* whole = node->as_integer()) {
    // The bound keeps the multiplication far inside int64_t. A negative or larger integer falls
    // through, is no text either, and so ends in the refusal below.
    if (whole->get() >= 0 && whole->get() <= 1'000'000'000) return whole->get() * 100;
  }
  const toml::value<std::string>* text = node->as_string();
  const std::string shown = text == nullptr ? "" : text->get();
  const accounting::ParsedAmount amount = text == nullptr ? accounting::ParsedAmount{0, "not an amount"}
                                                          : accounting::ParseAmount(shown);
  if (amount.fault != nullptr || amount.tenThousandths % 100 != 0) {
    Refuse(*node, std::string(key) + " takes an amount written as a text such as \"1.50\" (at most two decimals)" +
                      (text == nullptr ? "" : ", not \"" + shown + "\""));
    return std::nullopt;
  }
  return amount.tenThousandths / 100;
}

std::optional<bool> Reader::Flag(const toml::table& table, const char* key) {
  const toml::node* node = table.get(key);
  if (node == nullptr) return std::nullopt;
  const toml::value<bool>* flag = node->as_boolean();
  if (flag == nullptr) {
    Refuse(*node, std::string(key) + " takes true or false");
    return std::nullopt;
  }
  return flag->get();
}

std::optional<WeekHours> Reader::Hours(const toml::table& table, const char* key) {
  const std::optional<std::string> text = Text(table, key, false);
  if (!text) return std::nullopt;
  std::string fault;
  std::optional<WeekHours> hours = WeekHours::Parse(*text, fault);
  if (!hours) Refuse(*table.get(key), std::string(key) + ": " + fault);
  return hours;
}

// Names must match exactly, in lower case. A facility that syslog.h knows but this table lacks
// gives nullopt, which ReadChannel turns into a refusal.
static std::optional<int> FacilityNamed(std::string_view name) {
  static const std::pair<const char*, int> kFacilities[] = {
      {"user", LOG_USER},     {"daemon", LOG_DAEMON}, {"mail", LOG_MAIL},     {"local0", LOG_LOCAL0},
      {"local1", LOG_LOCAL1}, {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
      {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};
  for (const auto& [text, facility] : kFacilities) {
    if (name == text) return facility;
  }
  return std::nullopt;
}

// A channel's url, refused when it carries what belongs in a password or
// secret file: messages and stored errors would show it.
std::optional<std::string> Reader::Url(const toml::table& table) {
  std::optional<std::string> url = Text(table, "url", true);
  if (!url) return url;
  if (const std::string problem = UrlCredentialProblem(*url); !problem.empty()) {
    Refuse(*table.get("url"), problem);
    return std::nullopt;
  }
  return url;
}

// user and password_file, which go together. False when refused.
bool Reader::Login(const toml::table& table, Channel& channel) {
  const std::optional<std::string> user = Text(table, "user", false);
  const std::optional<std::string> password = Text(table, "password_file", false);
  // Failed() also sees faults from before this call, so Login returns false for a url refused
  // earlier too.
  if (Failed()) return false;
  // The two differ when just one key is given. With neither there is no fault, and both fields
  // stay empty.
  if (user.has_value() != password.has_value()) {
    Refuse(channel.line, "user and password_file go together (the password is read from that file)");
    return false;
  }
  channel.user = user.value_or("");
  channel.passwordFile = password.value_or("");
  if (password) channel.passwordFileLine = LineOf(*table.get("password_file"));
  return true;
}

void Reader::ReadChannel(const toml::table& table) {
  Channel channel;
  channel.line = LineOf(table);
  const std::optional<std::string> name = Text(table, "name", true);
  const std::optional<std::string> kind = Text(table, "kind", true);
  if (Failed()) return;
  if (!IsName(*name)) {
    Refuse(*table.get("name"), "a channel's name takes 1 to 64 letters, digits, dots, dashes and underscores");
    return;
  }
  // Rules refer to channels by name, so a name may stand for one channel only. The search covers
  // the channels read before this one, so of two with the same name the later is refused.
  if (config_.FindChannel(*name) != nullptr) {
    Refuse(*table.get("name"), "a second channel named \"" + *name + "\"");
    return;
  }
  channel.name = *name;
  if (*kind == "smtp") {
    channel.kind = ChannelKind::kSmtp;
    // Runs before the values are read, so a misspelt url key is reported as unknown and not as a
    // missing url.
    OnlyKeys(table, {"name", "kind", "url", "from", "to", "user", "password_file", "insecure"}, "an smtp channel");
    const std::optional<std::string> url = Url(table);
    // A refusal here does not return: reading goes on, and the Failed() test after Login leaves
    // before url, from or to is dereferenced. Keep that test ahead of the assignments.
    if (url && !url->starts_with("smtp://") && !url->starts_with("smtps://")) {
      Refuse(*table.get("url"), "an smtp channel's url takes smtp://HOST:PORT or smtps://HOST:PORT");
    }
    const std::optional<std::string> from = Text(table, "from", true);
    auto to = Texts(table, "to", true, IsPlainText, "mail addresses");
    if (!Login(table, channel) || Failed()) return;
    channel.url = *url;
    channel.from = *from;
    channel.to = *to;
    channel.insecure = Flag(table, "insecure").value_or(false);
  } else if (*kind == "webhook") {
    channel.kind = ChannelKind::kWebhook;
    OnlyKeys(table, {"name", "kind", "url", "secret_file", "user", "password_file"}, "a webhook channel");
    const std::optional<std::string> url = Url(table);
    if (url && !url->starts_with("http://") && !url->starts_with("https://")) {
      Refuse(*table.get("url"), "a webhook channel's url takes http:// or https://");
    }
    const std::optional<std::string> secret = Text(table, "secret_file", false);
    if (!Login(table, channel) || Failed()) return;
    // HTTP Basic shows the password to anyone on the way.
    if (!channel.user.empty() && url->starts_with("http://") && !IsLoopbackHost(SplitUrl(*url)->host)) {
      Refuse(*table.get("user"), "a webhook's user and password go off this machine over https:// only");
      return;
    }
    channel.url = *url;
    channel.secretFile = secret.value_or("");
    if (secret) channel.secretFileLine = LineOf(*table.get("secret_file"));
  } else if (*kind == "syslog") {
    channel.kind = ChannelKind::kSyslog;
    OnlyKeys(table, {"name", "kind", "facility", "socket"}, "a syslog channel");
    const std::string facility = Text(table, "facility", false).value_or("user");
    const std::optional<std::string> socket = Text(table, "socket", false);
    if (Failed()) return;
    // A unix socket's path: absolute, and short enough for sockaddr_un.
    if (socket && (!socket->starts_with("/") || socket->size() >= kLongestSocketPath)) {
      Refuse(*table.get("socket"), "socket takes the absolute path of the local syslog socket, such as /dev/log");
      return;
    }
    channel.syslogSocket = socket.value_or(kSystemLogSocket);
    const std::optional<int> number = FacilityNamed(facility);
    if (!number) {
      Refuse(*table.get("facility"), "facility takes user, daemon, mail or local0 to local7, not \"" + facility + "\"");
      return;
    }
    channel.facility = *number;
  } else {
    Refuse(*table.get("kind"), "kind takes smtp, webhook or syslog, not \"" + *kind + "\"");
    return;
  }
  if (!Failed()) config_.channels.push_back(std::move(channel));
}

// The keys of a rule that matches single calls. They may be combined with each other, but not with
// a key that makes one of the other kinds. A new one must also go into the list ReadRule gives to
// OnlyKeys and be read in its kCall case.
static const char* const kCallKeys[] = {"numbers",        "number_prefixes", "extensions", "class",
                                        "min_duration_s", "min_cost",        "outside"};

// Checks a rule in stages: known keys, name, channels, then the one kind its keys make it, then
// the values of that kind. The channels must be in config_ by now, as the names in notify are
// looked up there.
void Reader::ReadRule(const toml::table& table) {
  Rule rule;
  rule.line = LineOf(table);
  OnlyKeys(table,
           {"name", "notify", "numbers", "number_prefixes", "extensions", "class", "min_duration_s", "min_cost",
            "outside", "cost_per_hour", "silent_s", "during", "link_down_s", "login_refused", "disk_full",
            "forward_lag_s", "restored"},
           "a rule");
  const std::optional<std::string> name = Text(table, "name", true);
  if (Failed()) return;
  if (!IsName(*name)) {
    Refuse(*table.get("name"), "a rule's name takes 1 to 64 letters, digits, dots, dashes and underscores");
    return;
  }
  for (const Rule& earlier : config_.rules) {
    if (earlier.name == *name) Refuse(*table.get("name"), "a second rule named \"" + *name + "\"");
  }
  rule.name = *name;
  auto notify = Texts(table, "notify", true, IsName, "channel names");
  if (Failed()) return;
  // Texts has succeeded, so notify is present and is an array, and neither pointer is null. The
  // nodes are needed beside the texts because they carry the line numbers; both have the same
  // order and length, so index i fits both.
  const toml::array& notifyNodes = *table.get("notify")->as_array();
  for (size_t i = 0; i < notify->size(); ++i) {
    if (config_.FindChannel((*notify)[i]) == nullptr) {
      Refuse(notifyNodes[i], "no channel named \"" + (*notify)[i] + "\"");
      return;
    }
    // Each alert has one delivery per channel.
    if (std::find(notify->begin(), notify->begin() + static_cast<std::ptrdiff_t>(i), (*notify)[i]) !=
        notify->begin() + static_cast<std::ptrdiff_t>(i)) {
      Refuse(notifyNodes[i], "the channel \"" + (*notify)[i] + "\" is named twice in notify");
      return;
    }
  }
  rule.notify = *notify;

  // Which kind of rule: the key that makes it one, and only one of them.
  std::vector<std::pair<RuleKind, const char*>> kinds;
  if (table.contains("cost_per_hour")) kinds.emplace_back(RuleKind::kRate, "cost_per_hour");
  if (table.contains("silent_s")) kinds.emplace_back(RuleKind::kSilent, "silent_s");
  if (table.contains("link_down_s")) kinds.emplace_back(RuleKind::kLinkDown, "link_down_s");
  if (table.contains("login_refused")) kinds.emplace_back(RuleKind::kLoginRefused, "login_refused");
  if (table.contains("disk_full")) kinds.emplace_back(RuleKind::kDiskFull, "disk_full");
  if (table.contains("forward_lag_s")) kinds.emplace_back(RuleKind::kForwardLag, "forward_lag_s");
  if (table.contains("restored")) kinds.emplace_back(RuleKind::kRestored, "restored");
  const char* callKey = nullptr;
  for (const char* key : kCallKeys) {
    if (callKey == nullptr && table.contains(key)) callKey = key;
  }
  // Several call keys together still make one rule, so numbers with class passes. silent_s with
  // numbers is refused as "numbers and silent_s", and cost_per_hour with silent_s as "silent_s and
  // cost_per_hour". In here kinds has at least one entry, so kinds[0] exists.
  if (kinds.size() > 1 || (!kinds.empty() && callKey != nullptr)) {
    const char* other = kinds.size() > 1 ? kinds[1].second : callKey;
    Refuse(*table.get(other), std::string(other) + " and " + kinds[0].second +
                                  " make two rules: write each in a [[rule]] of its own");
    return;
  }
  if (kinds.empty() && callKey == nullptr) {
    Refuse(rule.line, "the rule \"" + rule.name + "\" says nothing to match: give numbers, number_prefixes, "
                      "extensions, class, min_duration_s, min_cost, outside, cost_per_hour, silent_s, link_down_s, "
                      "login_refused, disk_full, forward_lag_s or restored");
    return;
  }
  if (table.contains("during") && (kinds.empty() || kinds[0].first != RuleKind::kSilent)) {
    Refuse(*table.get("during"), "during goes with silent_s only");
    return;
  }
  rule.kind = kinds.empty() ? RuleKind::kCall : kinds[0].first;
  switch (rule.kind) {
    case RuleKind::kCall: {
      // value_or gives the field its own default back when the key is absent. A refused value goes
      // the same way, and the test at the end of the method then drops the rule.
      rule.numbers = Texts(table, "numbers", false, IsDialled, "numbers (digits, * and #)").value_or(rule.numbers);
      rule.numberPrefixes =
          Texts(table, "number_prefixes", false, IsDialled, "number prefixes (digits, * and #)").value_or(rule.numberPrefixes);
      rule.extensions = Texts(table, "extensions", false, IsPlainText, "extensions").value_or(rule.extensions);
      if (const std::optional<std::string> callClass = Text(table, "class", false)) {
        if (!accounting::CallClassOfName(*callClass)) {
          Refuse(*table.get("class"), "class takes internal, local, national, mobile, international, premium, free "
                                      "or other, not \"" + *callClass + "\"");
        }
        rule.callClass = *callClass;
      }
      rule.minDurationSeconds = Count(table, "min_duration_s", 0);
      rule.minCostCents = Amount(table, "min_cost");
      rule.outside = Hours(table, "outside");
      break;
    }
    case RuleKind::kRate: {
      const std::optional<int64_t> cents = Amount(table, "cost_per_hour");
      if (cents) rule.costPerHourCents = *cents;
      break;
    }
    case RuleKind::kSilent: {
      const std::optional<int64_t> seconds = Count(table, "silent_s", 1);
      if (seconds) rule.silentSeconds = *seconds;
      if (std::optional<WeekHours> during = Hours(table, "during")) rule.during = *during;
      break;
    }
    case RuleKind::kLinkDown: {
      const std::optional<int64_t> seconds = Count(table, "link_down_s", 1);
      if (seconds) rule.linkDownSeconds = *seconds;
      break;
    }
    case RuleKind::kLoginRefused: {
      const std::optional<bool> flag = Flag(table, "login_refused");
      // The presence of the key has already set the kind, so true needs no storing. A value of the
      // wrong type was refused by Flag and leaves flag empty. disk_full and restored work the same
      // way.
      if (flag && !*flag) Refuse(*table.get("login_refused"), "login_refused = false watches nothing: leave the rule out");
      break;
    }
    case RuleKind::kDiskFull: {
      const std::optional<bool> flag = Flag(table, "disk_full");
      if (flag && !*flag) Refuse(*table.get("disk_full"), "disk_full = false watches nothing: leave the rule out");
      break;
    }
    case RuleKind::kForwardLag: {
      const std::optional<int64_t> seconds = Count(table, "forward_lag_s", 1);
      if (seconds) rule.forwardLagSeconds = *seconds;
      break;
    }
    case RuleKind::kRestored: {
      const std::optional<bool> flag = Flag(table, "restored");
      if (flag && !*flag) Refuse(*table.get("restored"), "restored = false watches nothing: leave the rule out");
      break;
    }
  }
  if (!Failed()) config_.rules.push_back(std::move(rule));
}

// Returns either a config with an empty message, or no config and a message made of file, line and
// reason. A parse error brings its own line and description and returns at once, since there is no
// table to read then.
AlertsLoad Reader::Read(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text, fileName_);
  } catch (const toml::parse_error& error) {
    return {std::nullopt, fileName_ + ":" + std::to_string(error.source().begin.line) + ": " +
                              std::string(error.description())};
  }
  // The shapes are checked before any table is read: the loops below dereference as_table()
  // without a test, which holds because a key that is not an array of tables has been refused
  // here.
  for (auto&& [key, node] : root) {
    const std::string name(key.str());
    if (name != "channel" && name != "rule") {
      Refuse(static_cast<int>(key.source().begin.line),
             "unknown key \"" + name + "\" (the file holds [[channel]] and [[rule]] tables)");
      break;
    }
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      Refuse(node, "write each " + name + " as a [[" + name + "]] table");
      break;
    }
  }
  // Channels first, wherever they stand, so that any rule may name any.
  if (const toml::array* channels = root["channel"].as_array(); channels != nullptr && !Failed()) {
    for (const toml::node& node : *channels) {
      if (Failed()) break;
      ReadChannel(*node.as_table());
    }
  }
  if (const toml::array* rules = root["rule"].as_array(); rules != nullptr && !Failed()) {
    for (const toml::node& node : *rules) {
      if (Failed()) break;
      ReadRule(*node.as_table());
    }
  }
  // Channels without rules still load. Rules without channels cannot get this far, as notify must
  // name at least one known channel.
  if (!Failed() && config_.rules.empty() && config_.channels.empty()) {
    Refuse(1, "no [[channel]] and no [[rule]]: the file alerts nobody");
  }
  if (Failed()) return {std::nullopt, fileName_ + ":" + std::to_string(fault_->line) + ": " + fault_->what};
  config_.path = fileName_;
  return {std::move(config_), ""};
}

AlertsLoad ReadAlertsText(std::string_view text, const std::string& fileName) {
  return Reader(fileName).Read(text);
}

// Opens the file and closes it again without reading, and returns the system's reason or an empty
// text. This shows only that the file can be opened now; its content is not looked at.
static std::string ReadProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  close(fd);
  return "";
}

AlertsLoad ReadAlertsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, "cannot read the alerts file " + path + ": " + strerror(errno)};
  std::ostringstream text;
  text << file.rdbuf();
  AlertsLoad load = ReadAlertsText(text.str(), path);
  if (!load.config) return load;
  for (const Channel& channel : load.config->channels) {
    // The pairs refer to the channel's own strings, which live in load and outlast the loop. A
    // file that was not named is an empty string and is skipped.
    const std::pair<const std::string&, int> files[] = {{channel.passwordFile, channel.passwordFileLine},
                                                        {channel.secretFile, channel.secretFileLine}};
    for (const auto& [named, line] : files) {
      if (named.empty()) continue;
      if (const std::string problem = ReadProblem(named); !problem.empty()) {
        return {std::nullopt, path + ":" + std::to_string(line) + ": cannot read " + named + ": " + problem};
      }
    }
  }
  return load;
}

// Returns the refusal for the first rule that needs a price, or an empty text when none does. It
// looks at the rules alone and does not know whether a tariff is set, so the caller has to ask
// only when there is none. PricedCriterion gives the words for the message, or null for a rule to
// pass over.
std::string UnpricedRuleRefusal(const AlertConfig& config) {
  for (const Rule& rule : config.rules) {
    const char* criterion = PricedCriterion(rule);
    if (criterion == nullptr) continue;
    return config.path + ":" + std::to_string(rule.line) + ": the rule \"" + rule.name + "\" takes " + criterion +
           ", which only calls priced with a tariff have, and no tariff is set: name it with --tariff FILE (tariff = "
           "\"FILE\" in the settings file), or the rule never fires";
  }
  return "";
}

}  // namespace smdr::host::alerts
