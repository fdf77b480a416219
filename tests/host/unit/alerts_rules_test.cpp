// The alerts file reader, the rules over a call, hours of the week, the
// source watch's states, the retry pauses and the named periods.
#include <gtest/gtest.h>

#include <string>

#include "alerts/alerts_file.h"
#include "alerts/outbox.h"
#include "alerts/source_watch.h"
#include "alerts/week_hours.h"

namespace smdr::host::alerts {
namespace {

const char kHook[] = "[[channel]]\nname = \"hook\"\nkind = \"webhook\"\nurl = \"http://127.0.0.1:9/\"\n";

// One whole alerts file and the single message it must give. The error starts with the line
// number, so a case pins the place of the fault as well as its wording.
struct RefusedCase {
  std::string text;
  std::string error;  // after "a.toml:"
};

TEST(AlertsFile, RefusesEachFaultWithItsLine) {
  const std::string hook = kHook;
  // Some rows sit right at a limit. The socket path of a slash and 107 letters has 108 characters,
  // which fills a Linux socket address and leaves no room for the closing zero. Query names are
  // compared after percent-decoding and in lower case, so %73ig is found as sig and API_Key as
  // api_key. Adding a key to a table changes the lists in the "unknown key" rows, which must then
  // be extended in alphabetical order.
  const RefusedCase cases[] = {
      {"", "1: no [[channel]] and no [[rule]]: the file alerts nobody"},
      {"colour = 1\n", "1: unknown key \"colour\" (the file holds [[channel]] and [[rule]] tables)"},
      {"channel = 1\n", "1: write each channel as a [[channel]] table"},
      {"[[channel]]\nkind = \"webhook\"\n", "1: the table has no name"},
      {"[[channel]]\nname = \"x\"\nkind = \"pigeon\"\n", "3: kind takes smtp, webhook or syslog, not \"pigeon\""},
      {"[[channel]]\nname = \"bad name\"\nkind = \"syslog\"\n",
       "2: a channel's name takes 1 to 64 letters, digits, dots, dashes and underscores"},
      {hook + "[[channel]]\nname = \"hook\"\nkind = \"syslog\"\n", "6: a second channel named \"hook\""},
      {"[[channel]]\nname = \"m\"\nkind = \"smtp\"\nurl = \"http://x\"\nfrom = \"a@b\"\nto = [\"c@d\"]\n",
       "4: an smtp channel's url takes smtp://HOST:PORT or smtps://HOST:PORT"},
      {"[[channel]]\nname = \"m\"\nkind = \"smtp\"\nurl = \"smtp://x:25\"\nfrom = \"a@b\"\nto = []\n",
       "6: to takes a list of mail addresses in brackets, such as [\"112\"]"},
      {"[[channel]]\nname = \"m\"\nkind = \"smtp\"\nurl = \"smtp://x:25\"\nfrom = \"a@b\"\nto = [\"c@d\"]\n"
       "user = \"u\"\n",
       "1: user and password_file go together (the password is read from that file)"},
      {"[[channel]]\nname = \"m\"\nkind = \"smtp\"\nurl = \"smtp://x:25\"\nfrom = \"a@b\"\nto = [\"c@d\"]\n"
       "password = \"secret\"\n",
       "7: unknown key \"password\" in an smtp channel (it takes from, insecure, kind, name, password_file, to, "
       "url, user)"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"ftp://x\"\n",
       "4: a webhook channel's url takes http:// or https://"},
      {"[[channel]]\nname = \"s\"\nkind = \"syslog\"\nfacility = \"local9\"\n",
       "4: facility takes user, daemon, mail or local0 to local7, not \"local9\""},
      {"[[channel]]\nname = \"s\"\nkind = \"syslog\"\nsocket = \"dev/log\"\n",
       "4: socket takes the absolute path of the local syslog socket, such as /dev/log"},
      {"[[channel]]\nname = \"s\"\nkind = \"syslog\"\nsocket = \"/" + std::string(107, 'x') + "\"\n",
       "4: socket takes the absolute path of the local syslog socket, such as /dev/log"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"http://x\"\nsocket = \"/dev/log\"\n",
       "5: unknown key \"socket\" in a webhook channel (it takes kind, name, password_file, secret_file, url, "
       "user)"},
      // Credentials in a url would be shown by every message that names it.
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"https://admin:pw@hooks.example/in\"\n",
       "4: the url holds a user name or password before its host: give the user as user and the password in the "
       "file named by password_file"},
      {"[[channel]]\nname = \"m\"\nkind = \"smtp\"\nurl = \"smtp://smdr@mail.example:587\"\nfrom = \"a@b\"\n"
       "to = [\"c@d\"]\n",
       "4: the url holds a user name or password before its host: give the user as user and the password in the "
       "file named by password_file"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"https://hooks.example/in?room=7&token=abc\"\n",
       "4: the url's query parameter \"token\" looks like a credential, which belongs in a password or secret file, "
       "not in the url"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"https://hooks.example/in?API_Key=abc\"\n",
       "4: the url's query parameter \"api_key\" looks like a credential, which belongs in a password or secret file, "
       "not in the url"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"https://hooks.example/in?%73ig=abc\"\n",
       "4: the url's query parameter \"sig\" looks like a credential, which belongs in a password or secret file, "
       "not in the url"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"http://hooks.example/in\"\nuser = \"u\"\n"
       "password_file = \"/etc/pw\"\n",
       "5: a webhook's user and password go off this machine over https:// only"},
      {"[[channel]]\nname = \"m\"\nkind = \"webhook\"\nurl = \"https://hooks.example/in\"\nuser = \"u\"\n",
       "1: user and password_file go together (the password is read from that file)"},
      {hook + "[[rule]]\nname = \"e\"\nnumbers = [\"112\"]\nnotify = [\"pager\"]\n",
       "8: no channel named \"pager\""},
      // One delivery per channel: a channel named twice would break the outbox's key.
      {hook + "[[channel]]\nname = \"desk\"\nkind = \"syslog\"\n[[rule]]\nname = \"e\"\nnumbers = [\"112\"]\n"
              "notify = [\"desk\", \"hook\",\n  \"hook\"]\n",
       "12: the channel \"hook\" is named twice in notify"},
      {hook + "[[rule]]\nname = \"e\"\nnumbers = [112]\nnotify = [\"hook\"]\n",
       "7: numbers takes numbers (digits, * and #) written as quoted texts"},
      {hook + "[[rule]]\nname = \"e\"\nnotify = [\"hook\"]\n",
       "5: the rule \"e\" says nothing to match: give numbers, number_prefixes, extensions, class, min_duration_s, "
       "min_cost, outside, cost_per_hour, silent_s, link_down_s, login_refused, disk_full, forward_lag_s or "
       "restored"},
      {hook + "[[rule]]\nname = \"c\"\nmin_cost = 1.5\nnotify = [\"hook\"]\n",
       "7: min_cost takes an amount written as a text such as \"1.50\" (at most two decimals)"},
      {hook + "[[rule]]\nname = \"c\"\nmin_cost = \"1.505\"\nnotify = [\"hook\"]\n",
       "7: min_cost takes an amount written as a text such as \"1.50\" (at most two decimals), not \"1.505\""},
      {hook + "[[rule]]\nname = \"c\"\nclass = \"cheap\"\nnotify = [\"hook\"]\n",
       "7: class takes internal, local, national, mobile, international, premium, free or other, not \"cheap\""},
      {hook + "[[rule]]\nname = \"d\"\nmin_duration_s = -1\nnotify = [\"hook\"]\n",
       "7: min_duration_s takes a whole number of seconds from 0 to ten years"},
      {hook + "[[rule]]\nname = \"s\"\nsilent_s = 0\nnotify = [\"hook\"]\n",
       "7: silent_s takes a whole number of seconds from 1 to ten years"},
      {hook + "[[rule]]\nname = \"o\"\noutside = \"Mon-Fri 19:00-07:00\"\nnotify = [\"hook\"]\n",
       "7: outside: \"19:00-07:00\" is not a span of hours HH:MM-HH:MM that ends after it starts"},
      {hook + "[[rule]]\nname = \"o\"\noutside = \"Fri-Mon 07:00-19:00\"\nnotify = [\"hook\"]\n",
       "7: outside: the days Fri-Mon run backwards (a week starts on Monday)"},
      {hook + "[[rule]]\nname = \"s\"\nsilent_s = 60\ndisco = 1\nnotify = [\"hook\"]\n",
       "8: unknown key \"disco\" in a rule (it takes class, cost_per_hour, disk_full, during, extensions, "
       "forward_lag_s, link_down_s, login_refused, min_cost, min_duration_s, name, notify, number_prefixes, numbers, "
       "outside, restored, silent_s)"},
      {hook + "[[rule]]\nname = \"s\"\nsilent_s = 60\nnumbers = [\"112\"]\nnotify = [\"hook\"]\n",
       "8: numbers and silent_s make two rules: write each in a [[rule]] of its own"},
      {hook + "[[rule]]\nname = \"d\"\nnumbers = [\"112\"]\nduring = \"Mon 08:00-09:00\"\nnotify = [\"hook\"]\n",
       "8: during goes with silent_s only"},
      {hook + "[[rule]]\nname = \"l\"\nlogin_refused = false\nnotify = [\"hook\"]\n",
       "7: login_refused = false watches nothing: leave the rule out"},
      {hook + "[[rule]]\nname = \"d\"\ndisk_full = false\nnotify = [\"hook\"]\n",
       "7: disk_full = false watches nothing: leave the rule out"},
      {hook + "[[rule]]\nname = \"d\"\ndisk_full = true\nsilent_s = 60\nnotify = [\"hook\"]\n",
       "7: disk_full and silent_s make two rules: write each in a [[rule]] of its own"},
      {hook + "[[rule]]\nname = \"r\"\nrestored = false\nnotify = [\"hook\"]\n",
       "7: restored = false watches nothing: leave the rule out"},
      {hook + "[[rule]]\nname = \"f\"\nforward_lag_s = 0\nnotify = [\"hook\"]\n",
       "7: forward_lag_s takes a whole number of seconds from 1 to ten years"},
      {hook + "[[rule]]\nname = \"f\"\nforward_lag_s = 60\nrestored = true\nnotify = [\"hook\"]\n",
       "8: restored and forward_lag_s make two rules: write each in a [[rule]] of its own"},
      {hook + "[[rule]]\nname = \"f\"\nforward_lag_s = 60\nduring = \"Mon 08:00-09:00\"\nnotify = [\"hook\"]\n",
       "8: during goes with silent_s only"},
      {hook + "[[rule]]\nname = \"a\"\nnumbers = [\"1\"]\nnotify = [\"hook\"]\n[[rule]]\nname = \"a\"\n"
              "numbers = [\"2\"]\nnotify = [\"hook\"]\n",
       "10: a second rule named \"a\""},
  };
  for (const RefusedCase& c : cases) {
    const AlertsLoad load = ReadAlertsText(c.text, "a.toml");
    EXPECT_FALSE(load.config.has_value()) << c.text;
    // The whole message is compared, file name included, so any change of wording in the reader
    // needs the same change in the table.
    EXPECT_EQ(load.error, "a.toml:" + c.error) << c.text;
  }
}

TEST(AlertsFile, SyntaxErrorsNameTheirLine) {
  const AlertsLoad load = ReadAlertsText(std::string(kHook) + "\n[[rule]\n", "a.toml");
  ASSERT_FALSE(load.config);
  // Only the file and line are pinned; the words after them may change without breaking this test.
  EXPECT_TRUE(load.error.starts_with("a.toml:6: ")) << load.error;
}

TEST(AlertsFile, TakesAUrlQueryWithoutCredentialsAndAWebhookLoginOverHttpsOrLoopback) {
  const AlertsLoad load = ReadAlertsText(
      "[[channel]]\nname = \"a\"\nkind = \"webhook\"\nurl = \"https://hooks.example/in?room=7&format=json\"\n"
      "user = \"smdr\"\npassword_file = \"/etc/pw\"\n"
      "[[channel]]\nname = \"b\"\nkind = \"webhook\"\nurl = \"http://127.0.0.1:8080/in\"\nuser = \"smdr\"\n"
      "password_file = \"/etc/pw\"\n",
      "a.toml");
  ASSERT_TRUE(load.config) << load.error;
  EXPECT_EQ(load.config->channels[0].user, "smdr");
  // The line is counted from 1 in the file, not within the table: password_file is the sixth line
  // of the text.
  EXPECT_EQ(load.config->channels[0].passwordFileLine, 6);
  EXPECT_EQ(load.config->channels[1].passwordFile, "/etc/pw");
}

TEST(AlertsFile, ReadsChannelsAndRulesOfEveryKind) {
  // The first rule names desk and log before either channel is defined, so names in notify can be
  // checked only after the whole file is read. Checking them as each rule is met would refuse this
  // file.
  const AlertsLoad load = ReadAlertsText(
      "[[rule]]\nname = \"emergency\"\nnumbers = [\"112\", \"194\"]\nnotify = [\"desk\", \"log\"]\n"
      "[[channel]]\nname = \"desk\"\nkind = \"smtp\"\nurl = \"smtps://mail.example:465\"\nfrom = \"a@b\"\n"
      "to = [\"c@d\", \"e@f\"]\nuser = \"u\"\npassword_file = \"/etc/pw\"\n"
      "[[channel]]\nname = \"log\"\nkind = \"syslog\"\nfacility = \"local3\"\n"
      "[[rule]]\nname = \"fraud\"\ncost_per_hour = \"50\"\nnotify = [\"desk\"]\n"
      "[[rule]]\nname = \"quiet\"\nsilent_s = 3600\nduring = \"Mon-Fri 08:00-18:00\"\nnotify = [\"log\"]\n"
      "[[rule]]\nname = \"night\"\nmin_cost = 2\noutside = \"Mon-Fri 07:00-19:00; Sat 08:00-12:00\"\n"
      "notify = [\"log\"]\n"
      "[[rule]]\nname = \"link\"\nlink_down_s = 120\nnotify = [\"log\"]\n"
      "[[rule]]\nname = \"login\"\nlogin_refused = true\nnotify = [\"log\"]\n"
      "[[rule]]\nname = \"disk\"\ndisk_full = true\nnotify = [\"log\", \"desk\"]\n"
      "[[rule]]\nname = \"lag\"\nforward_lag_s = 900\nnotify = [\"log\"]\n"
      "[[rule]]\nname = \"restore\"\nrestored = true\nnotify = [\"desk\"]\n",
      "a.toml");
  ASSERT_TRUE(load.config) << load.error;
  const AlertConfig& config = *load.config;
  ASSERT_EQ(config.channels.size(), 2u);
  EXPECT_EQ(config.channels[0].kind, ChannelKind::kSmtp);
  EXPECT_EQ(config.channels[0].to, (std::vector<std::string>{"c@d", "e@f"}));
  EXPECT_EQ(config.channels[0].passwordFileLine, 12);
  // The facility is kept shifted left by three bits, as a syslog priority needs it: 19 << 3 is
  // 152, and the low three bits are free for the severity.
  EXPECT_EQ(config.channels[1].facility, 19 << 3);  // LOG_LOCAL3
  // The log channel gives no socket, so this is the reader's default.
  EXPECT_EQ(config.channels[1].syslogSocket, "/dev/log");
  ASSERT_EQ(config.rules.size(), 9u);
  EXPECT_EQ(config.rules[0].kind, RuleKind::kCall);
  // The order of the names in the file is kept: desk before log here, log before desk in the disk
  // rule below.
  EXPECT_EQ(config.rules[0].notify, (std::vector<std::string>{"desk", "log"}));
  EXPECT_EQ(config.rules[1].kind, RuleKind::kRate);
  // Amounts are held in cents: the text "50" becomes 5000.
  EXPECT_EQ(config.rules[1].costPerHourCents, 5000);
  EXPECT_EQ(config.rules[2].kind, RuleKind::kSilent);
  EXPECT_EQ(config.rules[2].silentSeconds, 3600);
  // Weekday 0 is Monday and the time is in minutes since midnight, so this is Monday 08:00, the
  // first minute of the span. Weekday 5 on the next line is Saturday, which Mon-Fri leaves out.
  EXPECT_TRUE(config.rules[2].during.Contains(0, 8 * 60));
  EXPECT_FALSE(config.rules[2].during.Contains(5, 9 * 60));
  // An amount may also be a bare whole number: 2 gives 200 cents, whereas the bare 1.5 is refused
  // in the table above.
  EXPECT_EQ(config.rules[3].minCostCents, 200);
  // Saturday 11:59 is the last minute inside 08:00-12:00. It also shows that the span after the
  // semicolon was read, as the first one ends on Friday.
  EXPECT_TRUE(config.rules[3].outside->Contains(5, 11 * 60 + 59));
  EXPECT_EQ(config.rules[4].kind, RuleKind::kLinkDown);
  EXPECT_EQ(config.rules[5].kind, RuleKind::kLoginRefused);
  EXPECT_EQ(config.rules[6].kind, RuleKind::kDiskFull);
  EXPECT_EQ(config.rules[6].notify, (std::vector<std::string>{"log", "desk"}));
  EXPECT_EQ(config.rules[7].kind, RuleKind::kForwardLag);
  EXPECT_EQ(config.rules[7].forwardLagSeconds, 900);
  EXPECT_EQ(config.rules[8].kind, RuleKind::kRestored);
  EXPECT_EQ(config.rules[8].notify, (std::vector<std::string>{"desk"}));
}

// A moment to look up in a text of hours: weekday runs from 0 for Monday to 6 for Sunday, minute
// from 0 to 1439.
struct HoursCase {
  const char* text;
  int weekday;
  int minute;
  bool inside;
};

TEST(WeekHours, CoversItsDaysFromTheStartUpToTheEnd) {
  // The start belongs to a span and the end does not: 07:00 is inside and 06:59 outside, 18:59 is
  // inside and 19:00 outside. An end of 24:00 therefore covers minute 1439, the last of the day.
  // "Mon,Wed-Thu" skips Tuesday, and in the last row Tuesday 10:30 must be found in the second
  // span with its own day.
  const HoursCase cases[] = {
      {"Mon-Fri 07:00-19:00", 0, 7 * 60, true},       {"Mon-Fri 07:00-19:00", 0, 7 * 60 - 1, false},
      {"Mon-Fri 07:00-19:00", 4, 19 * 60 - 1, true},  {"Mon-Fri 07:00-19:00", 4, 19 * 60, false},
      {"Mon-Fri 07:00-19:00", 5, 12 * 60, false},     {"Sat,Sun 00:00-24:00", 6, 1439, true},
      {"Mon,Wed-Thu 10:00-11:00", 1, 10 * 60, false}, {"Mon,Wed-Thu 10:00-11:00", 3, 10 * 60, true},
      {"Mon 08:00-09:00;Tue 10:00-11:00", 1, 10 * 60 + 30, true},
  };
  for (const HoursCase& c : cases) {
    std::string fault;
    const std::optional<WeekHours> hours = WeekHours::Parse(c.text, fault);
    // The hours are dereferenced on the next line, so a text that does not parse must end the test
    // here.
    ASSERT_TRUE(hours) << c.text << ": " << fault;
    EXPECT_EQ(hours->Contains(c.weekday, c.minute), c.inside) << c.text << " " << c.weekday << " " << c.minute;
  }
  // In turn: no hours, a one-digit hour, an end past 24:00, an unknown day, a comma with no day
  // after it, a span of no length, and a blank text.
  for (const char* bad : {"Mon-Fri", "Mon-Fri 7:00-19:00", "Mon-Fri 07:00-24:01", "Moon 07:00-08:00", "Mon, 07:00-08:00",
                          "Mon-Fri 08:00-08:00", " "}) {
    std::string fault;
    EXPECT_FALSE(WeekHours::Parse(bad, fault)) << bad;
    // A refusal must also say why, as the alerts reader shows this text in its message after
    // "outside:".
    EXPECT_FALSE(fault.empty()) << bad;
  }
}

// The rule is held by value, so the rows can share one rule without affecting each other.
struct MatchCase {
  const char* what;
  Rule rule;
  CallFacts call;
  bool matches;
};

// A rule for single calls with no criterion yet. The kind has to be set, as CallMatches refuses a
// rule of another kind, which the end of the next test checks.
static Rule CallRule() {
  Rule rule;
  rule.kind = RuleKind::kCall;
  return rule;
}

TEST(CallRules, EveryCriterionGivenMustHold) {
  Rule emergency = CallRule();
  // Within one list a single match is enough, but the whole number must be equal: 112 matches and
  // 1120 does not. Number prefixes compare the beginning alone, so 0900123 matches 0900.
  emergency.numbers = {"112", "194"};
  Rule premium = CallRule();
  premium.numberPrefixes = {"0900", "00"};
  Rule longFromDesk = CallRule();
  // Different criteria must hold together. The minimum itself is long enough: 600 seconds from
  // extension 205 match, while 599 seconds from 205 and 600 seconds from 206 do not.
  longFromDesk.minDurationSeconds = 600;
  longFromDesk.extensions = {"205"};
  Rule costlyMobile = CallRule();
  // The minimum cost counts as reached when equal: 150 cents match and 149 do not. A call without
  // a rating has an empty cost, which is not the same as a cost of 0.
  costlyMobile.minCostCents = 150;
  costlyMobile.callClass = "mobile";
  Rule night = CallRule();
  std::string fault;
  // The rule matches when the hours do not contain the call. Wednesday 19:00 is just past the span
  // and matches, 18:59 does not, and Sunday noon matches because the span has no such day.
  night.outside = WeekHours::Parse("Mon-Fri 07:00-19:00", fault);
  // The values of a call stand in this order: extension, dialled number, class, cost in cents ({}
  // when unrated), seconds, weekday, minute of the day. The final 600 in most rows is thus 10:00
  // and no duration.
  const MatchCase cases[] = {
      {"exact number", emergency, {"205", "112", "", {}, 10, 0, 600}, true},
      {"a longer number is not it", emergency, {"205", "1120", "", {}, 10, 0, 600}, false},
      {"prefix", premium, {"201", "0900123", "premium", 500, 60, 0, 600}, true},
      {"no prefix", premium, {"201", "0910123", "", {}, 60, 0, 600}, false},
      {"long from the desk", longFromDesk, {"205", "01", "", {}, 600, 0, 600}, true},
      {"long from elsewhere", longFromDesk, {"206", "01", "", {}, 600, 0, 600}, false},
      {"short from the desk", longFromDesk, {"205", "01", "", {}, 599, 0, 600}, false},
      {"costly mobile", costlyMobile, {"201", "09", "mobile", 150, 60, 0, 600}, true},
      {"cheap mobile", costlyMobile, {"201", "09", "mobile", 149, 60, 0, 600}, false},
      {"unrated", costlyMobile, {"201", "09", "", {}, 60, 0, 600}, false},
      {"at night", night, {"201", "01", "", {}, 60, 2, 19 * 60}, true},
      {"by day", night, {"201", "01", "", {}, 60, 2, 18 * 60 + 59}, false},
      {"on Sunday", night, {"201", "01", "", {}, 60, 6, 12 * 60}, true},
  };
  for (const MatchCase& c : cases) EXPECT_EQ(CallMatches(c.rule, c.call), c.matches) << c.what;
  Rule rate;
  rate.kind = RuleKind::kRate;
  // This rule has no criterion that could fail, so the kind alone must keep a rate rule from
  // matching a single call.
  EXPECT_FALSE(CallMatches(rate, {"201", "01", "", 100, 60, 0, 0}));
}

TEST(SourceWatch, ASilenceAlertsOnceAndClearsOnce) {
  // The rule wants 10 seconds of silence within its hours. The watch starts at 1'000'000 and no
  // call has been stored, so the silence is measured from that start.
  AlertConfig config;
  Rule quiet;
  quiet.name = "quiet";
  quiet.kind = RuleKind::kSilent;
  quiet.silentSeconds = 10;
  std::string fault;
  quiet.during = *WeekHours::Parse("Mon-Fri 08:00-18:00", fault);
  config.rules.push_back(quiet);
  SourceWatch watch(config, 1'000'000);
  SourceView view;
  view.weekday = 0;
  view.minute = 9 * 60;
  std::vector<std::string> seen;
  // The watch remembers between ticks what it has alerted, so the order of the calls is part of
  // the test and their times must rise. The view is reused, and its minute stays at 09:00, inside
  // the hours.
  auto tick = [&](int64_t at, int64_t lastStored, int weekday) {
    view.nowMs = at;
    view.lastStoredMs = lastStored;
    view.weekday = weekday;
    for (const WatchEvent& event : watch.Tick(view)) {
      seen.push_back(event.state.kind + (event.state.cleared ? " cleared after " : " after ") +
                     std::to_string(event.state.seconds));
    }
  };
  // Monday's ticks reach 9 seconds of silence, one short of the limit.
  tick(1'005'000, 0, 0);
  tick(1'009'000, 0, 0);
  // Saturday's quiet does not count.
  tick(1'100'000, 0, 5);
  // Although 100.5 seconds have passed since the start, only 9.5 of them lie within the hours, so
  // nothing may be said yet.
  tick(1'100'500, 0, 0);
  EXPECT_TRUE(seen.empty());
  // One more second makes 10.5 within the hours and the alert comes. Its text gives the full
  // silence from the start, 101.5 seconds cut to 101, Saturday included. The next tick, still
  // silent, must add nothing.
  tick(1'101'500, 0, 0);
  tick(1'200'000, 0, 0);
  EXPECT_EQ(seen, std::vector<std::string>{"silent after 101"});
  // The silence ended when the call was stored at 1'200'900 and not when the tick noticed it,
  // hence 200 seconds and not 201. The tick after it sees the same call and must not clear a
  // second time.
  tick(1'201'000, 1'200'900, 0);
  tick(1'202'000, 1'200'900, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"silent after 101", "silent cleared after 200"}));
}

TEST(SourceWatch, ALinkDownAndARefusedLoginAlertOnceEach) {
  AlertConfig config;
  Rule link;
  link.name = "link";
  link.kind = RuleKind::kLinkDown;
  link.linkDownSeconds = 5;
  Rule login;
  login.name = "login";
  login.kind = RuleKind::kLoginRefused;
  // The order of the rules matters: at the last tick both states end together, and the events are
  // expected in this order, link first.
  config.rules = {link, login};
  SourceWatch watch(config, 0);
  SourceView view;
  view.hasLink = true;
  std::vector<std::string> seen;
  // changed is the moment the link last went up or down; how long it has been down is counted from
  // there, not from the tick that first saw it.
  auto tick = [&](int64_t at, bool up, int64_t changed, bool refused) {
    view.nowMs = at;
    view.linkUp = up;
    view.linkChangedMs = changed;
    view.login = refused ? LoginVerdict::kRefused : LoginVerdict::kAccepted;
    for (const WatchEvent& event : watch.Tick(view)) {
      seen.push_back(event.rule->name + (event.state.cleared ? " cleared" : ""));
    }
  };
  // Down for 4 seconds with a limit of 5 says nothing, and the link is up again at the next tick.
  tick(4'000, false, 0, false);
  tick(6'000, true, 5'500, false);
  // The link goes down anew at 6'500, so the earlier outage must not count. The refused login has
  // no limit to wait for and is alerted at once, which puts it before the link.
  tick(7'000, false, 6'500, true);
  // Down for 4.5 seconds here and for 5.5 at the next tick, which is the one that alerts.
  tick(11'000, false, 6'500, true);
  tick(12'000, false, 6'500, true);
  tick(13'000, true, 12'500, false);
  EXPECT_EQ(seen, (std::vector<std::string>{"login", "link", "link cleared", "login cleared"}));
}

// A full disk alerts once, from when the collector found it full, however
// many ticks see it so, and clears once with how long it lasted; a disk
// that was never full says nothing, nor does one reopened and full still.
TEST(SourceWatch, AFullDiskAlertsOnceFromWhenItFilledAndClearsOnce) {
  AlertConfig config;
  Rule disk;
  disk.name = "disk";
  disk.kind = RuleKind::kDiskFull;
  config.rules = {disk};
  // One look at the disk and the whole text it must produce. since is when the disk was found
  // full, which may lie before the tick that reports it.
  struct Tick {
    int64_t at;
    bool full;
    int64_t since;
    const char* said;  // "" for nothing
  };
  // Durations are cut to whole seconds: found full at 1'500 and seen at 2'000 gives 0, cleared at
  // 9'500 gives 8. The last row is a second filling after a clear, so it must alert again, counted
  // from its own start at 19'000.
  const Tick ticks[] = {
      {1'000, false, 0, ""},
      {2'000, true, 1'500, "disk_full after 0"},
      {3'000, true, 1'500, ""},
      {9'000, true, 1'500, ""},
      {9'500, false, 1'500, "disk_full cleared after 8"},
      {10'000, false, 1'500, ""},
      {20'000, true, 19'000, "disk_full after 1"},
  };
  SourceWatch watch(config, 0);
  for (const Tick& tick : ticks) {
    // A fresh view for each tick leaves the watch as the one place where the earlier state is
    // remembered.
    SourceView view;
    view.nowMs = tick.at;
    view.diskFull = tick.full;
    view.diskFullSinceMs = tick.since;
    // Events of one tick are joined without a separator, so a second, unwanted event would spoil
    // the comparison too.
    std::string said;
    for (const WatchEvent& event : watch.Tick(view)) {
      said += event.state.kind + (event.state.cleared ? " cleared after " : " after ") +
              std::to_string(event.state.seconds);
    }
    EXPECT_EQ(said, tick.said) << "at " << tick.at;
  }
  SourceWatch restarted(config, 0);
  // Reopening must come before the first tick, or the full disk would count as new. The disk here
  // is full since 29'000, later than the reopened state, and that difference alone must not raise
  // an alert.
  restarted.Reopen("disk", 1'000);
  SourceView full;
  full.nowMs = 30'000;
  full.diskFull = true;
  full.diskFullSinceMs = 29'000;
  EXPECT_TRUE(restarted.Tick(full).empty());
}

// The oldest call the central store has not confirmed: late once it is
// older than the limit, caught up once it is not (or none waits); one alert
// each way whatever the ticks between.
TEST(SourceWatch, AForwardLagAlertsOnceAndClearsOnceWhenForwardingCatchesUp) {
  AlertConfig config;
  Rule lag;
  lag.name = "lag";
  lag.kind = RuleKind::kForwardLag;
  lag.forwardLagSeconds = 10;
  config.rules = {lag};
  SourceWatch watch(config, 0);
  struct Tick {
    int64_t nowMs;
    int64_t oldestMs;  // 0: every call confirmed
    const char* event;  // "" none
  };
  // The limit is reached at exactly 10 seconds: 11'999 - 2'000 is still under it, 12'000 - 2'000
  // is not. The clear reports the age of the call that was late, 31'000 - 2'000 = 29 seconds,
  // although the oldest one waiting by then is another. After the clear a new lag alerts again,
  // with its own start at 45'000.
  const Tick ticks[] = {
      {1'000, 0, ""},                          // nothing waits
      {5'000, 2'000, ""},                      // 3 s old
      {11'999, 2'000, ""},                     // just under the limit
      {12'000, 2'000, "lag after 10"},
      {30'000, 2'000, ""},                     // still late: no second alert
      {31'000, 25'000, "lag cleared after 29"},  // caught up to a call 6 s old
      {31'500, 25'000, ""},
      {40'000, 0, ""},                         // cleared already
      {60'000, 45'000, "lag after 15"},
      {61'000, 0, "lag cleared after 16"},     // every call confirmed
  };
  SourceView view;
  for (const Tick& tick : ticks) {
    view.nowMs = tick.nowMs;
    view.oldestUnconfirmedMs = tick.oldestMs;
    std::string event;
    for (const WatchEvent& e : watch.Tick(view)) {
      // The separator keeps two events of one tick readable in a failure; the expected texts hold
      // at most one.
      if (!event.empty()) event += ", ";
      event += e.rule->name + (e.state.cleared ? " cleared after " : " after ") + std::to_string(e.state.seconds);
      EXPECT_EQ(e.state.kind, "forward_lag");
    }
    EXPECT_EQ(event, tick.event) << "at " << tick.nowMs << " ms";
  }
}

// A restart in the middle of a state: the states an earlier run alerted are
// reopened, alerted no more, and cleared once the source shows them over; a
// link that has shown nothing of the login yet clears no refusal.
TEST(SourceWatch, StatesReopenedAfterARestartAreNotAlertedAgainAndClearOnce) {
  AlertConfig config;
  Rule quiet;
  quiet.name = "quiet";
  quiet.kind = RuleKind::kSilent;
  quiet.silentSeconds = 10;
  Rule link;
  link.name = "link";
  link.kind = RuleKind::kLinkDown;
  link.linkDownSeconds = 5;
  Rule login;
  login.name = "login";
  login.kind = RuleKind::kLoginRefused;
  config.rules = {quiet, link, login};
  // The watch starts at 100'000, after the three states below began. Their durations must
  // therefore come from the times given to Reopen and not from this start.
  SourceWatch watch(config, 100'000);
  // The states are found by the name of their rule. They must be reopened before the first tick,
  // since each is already past its limit then and would be alerted as new.
  watch.Reopen("quiet", 40'000);
  watch.Reopen("link", 50'000);
  watch.Reopen("login", 60'000);
  SourceView view;
  view.hasLink = true;
  std::vector<std::string> seen;
  // The link is shown as changed at the tick itself when it is up and at 0 when it is down, so a
  // down link looks long overdue from the first tick on.
  auto tick = [&](int64_t at, int64_t lastStored, bool up, LoginVerdict verdict) {
    view.nowMs = at;
    view.lastStoredMs = lastStored;
    view.linkUp = up;
    view.linkChangedMs = up ? at : 0;
    view.login = verdict;
    for (const WatchEvent& event : watch.Tick(view)) {
      seen.push_back(event.rule->name + (event.state.cleared ? " cleared after " : " after ") +
                     std::to_string(event.state.seconds));
    }
  };
  // Long past every limit, and nothing has ended: nothing is said.
  tick(101'000, 0, false, LoginVerdict::kUnknown);
  // The link has been down for 200 seconds by now, far over the limit of 5, yet the reopened state
  // keeps it quiet.
  tick(200'000, 0, false, LoginVerdict::kUnknown);
  EXPECT_TRUE(seen.empty());
  // The link is up but the verdict is still unknown, so the link alone may clear; the refusal has
  // to wait for the accepted login of the next tick.
  tick(201'000, 0, true, LoginVerdict::kUnknown);
  tick(202'000, 0, true, LoginVerdict::kAccepted);
  // A call stored at 202'500 ends the silence that began at 40'000: 162.5 seconds, cut to 162. The
  // tick after it repeats the same view to show that nothing clears twice.
  tick(203'000, 202'500, true, LoginVerdict::kAccepted);
  tick(204'000, 202'500, true, LoginVerdict::kAccepted);
  // The other two durations end at their ticks: 201'000 - 50'000 is 151 seconds for the link and
  // 202'000 - 60'000 is 142 for the login.
  EXPECT_EQ(seen, (std::vector<std::string>{"link cleared after 151", "login cleared after 142",
                                            "quiet cleared after 162"}));
}

TEST(Outbox, RetryPausesDoubleFromOneSecondToFiveMinutes) {
  // The pause is 1000 ms doubled once for each attempt after the first: attempt 9 waits 256000.
  // Attempt 10 would wait 512000 and is held at the cap of 300000, and 40 shows that the cap still
  // holds far beyond it.
  const std::pair<int64_t, int64_t> cases[] = {{1, 1000},   {2, 2000},   {3, 4000},    {8, 128000},
                                               {9, 256000}, {10, 300000}, {40, 300000}};
  for (const auto& [attempts, pause] : cases) EXPECT_EQ(RetryPauseMs(attempts), pause) << attempts;
}

TEST(Outbox, AlertIdsAreFreshHex) {
  // Two ids made one after the other must differ, so they cannot rest on a clock reading alone.
  const std::string a = NewAlertUid(), b = NewAlertUid();
  EXPECT_EQ(a.size(), 32u);
  // npos means that no character lies outside the set, so the 32 characters are lower-case hex
  // digits, enough for 128 bits.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace smdr::host::alerts
