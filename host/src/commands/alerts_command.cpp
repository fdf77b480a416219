// `smdr-host alerts`: the alerts raised and each delivery's state,
// `smdr-host alerts test`: a test message through every channel, and
// `smdr-host alerts deliver`: one pass over the outbox, for the deliveries
// that no collector is running to send (a report queued by --send).
#include <atomic>
#include <cstdio>
#include <memory>

#include "alerts/alert_text.h"
#include "alerts/alerts_file.h"
#include "alerts/channel.h"
#include "alerts/delivery_pass.h"
#include "alerts/outbox.h"
#include "alerts/url_text.h"
#include "commands/command.h"
#include "commands/common_options.h"
#include "commands/reading_command.h"
#include "commands/settings_file.h"
#include "commands/writable_database.h"
#include "session/exit_status.h"
#include "query/alert_list.h"
#include "query/call_database.h"
#include "query/command_output.h"
#include "query/record_text.h"
#include "query/sqlite_reader.h"
#include "query/text_table.h"

namespace smdr::host {

static const char kAlertsCommand[] = "smdr-host alerts";

namespace {

// One request serves the listing and both subcommands, so a field may be bound to more than one
// option: alertsPath is the --alerts of test and of deliver. It lives in a shared_ptr that the
// callbacks and the chosen action copy, which keeps it alive after AddAlertsCommand has returned.
struct AlertsRequest {
  std::string dbPath = "calls.db";
  Period period;
  std::string state;
  std::string site;
  OutputFormat format = OutputFormat::kTable;
  std::string alertsPath;  // alerts test, alerts deliver
  bool checkOnly = false;  // alerts test --check: read the file, send nothing
  int busyTimeoutMs = 5000;  // alerts deliver
  // alerts test --check: the collector's tariff, or its settings file
  // (which may name the alerts file and the tariff).
  std::string tariffPath;
  // Read while the command line is parsed, not by TestChannels: the callback of alerts test copies
  // the tariff and, if needed, the alerts file out of it into the fields above.
  std::string settingsPath;
};

// How long one pass of alerts deliver lasts at most, the attempt under way
// included: two mail attempts' worth.
inline constexpr int64_t kDeliverPassMs = 2 * alerts::kMailTimeoutMs;

}  // namespace

// Rows arrive one at a time through a callback. CSV and JSON lines are written as they come; the
// table is collected in memory and written after the last row. The exit status comes from the
// output, so that a failed write counts as well as a failed read.
static int ListAlerts(const AlertsRequest& request) {
  CallDatabase db;
  std::string error;
  // The three steps share one error text, and || stops at the first that fails, so BeginRead runs
  // only on a database that opened.
  if (!db.Open(request.dbPath, DefaultSiteName(), error) || !db.BeginRead(error)) return ReadFailed(kAlertsCommand, error);
  const AlertFilter filter{request.period.SinceStart(), request.period.UntilStart(), request.state, request.site, {}};
  CommandOutput output;
  TextTable table({{"Time"}, {"Rule"}, {"Kind"}, {"Channel"}, {"State"}, {"Tries", true}, {"Alert id"}, {"Subject"},
                   {"Last error"}});
  // Written before the reading starts, so a filter that matches nothing still gives a CSV with its
  // header line. JSON lines carry their names in each record and need none.
  if (request.format == OutputFormat::kCsv) {
    output.Write("event_time,rule,kind,channel,state,attempts,alert_id,site,raised_at,sent_at,subject,last_error\r\n");
  }
  SqliteReader reader(db.handle());
  const bool read = ForEachAlertDelivery(
      reader, filter, AlertListing{},
      [&](AlertDeliveryRow row) {
        // Rows of older versions may hold a url's credentials.
        if (row.lastError) row.lastError = alerts::MaskUrls(*row.lastError);
        // The table passes free texts through ShownText, while CSV and JSON lines hand them to
        // their record builders as stored. Site, raised_at and sent_at appear in those two only; a
        // column added to one format has to be added to the others by hand, and to the CSV header
        // above in the same order.
        switch (request.format) {
          case OutputFormat::kTable:
            table.AddRow({row.eventTime, ShownText(row.rule), row.kind, ShownText(row.channel), row.state,
                          std::to_string(row.attempts), row.uid, ShownText(row.subject),
                          ShownText(row.lastError.value_or(""))});
            return true;
          // A missing sent_at or last_error becomes an empty field here, because each CSV record
          // must keep its twelve columns; the JSON record is given the optional value itself.
          case OutputFormat::kCsv:
            return output.Write(CsvRecord()
                                    .Plain(row.eventTime)
                                    .Text(row.rule)
                                    .Plain(row.kind)
                                    .Text(row.channel)
                                    .Plain(row.state)
                                    .Number(row.attempts)
                                    .Plain(row.uid)
                                    .Text(row.site)
                                    .Plain(row.raisedAt)
                                    .Plain(row.sentAt.value_or(""))
                                    .Text(row.subject)
                                    .Text(row.lastError.value_or(""))
                                    .Line());
          case OutputFormat::kJsonLines:
            return output.Write(JsonRecord()
                                    .Text("event_time", row.eventTime)
                                    .Text("rule", row.rule)
                                    .Text("kind", row.kind)
                                    .Text("channel", row.channel)
                                    .Text("state", row.state)
                                    .Number("attempts", row.attempts)
                                    .Text("alert_id", row.uid)
                                    .Text("site", row.site)
                                    .Text("raised_at", row.raisedAt)
                                    .OptionalText("sent_at", row.sentAt)
                                    .Text("subject", row.subject)
                                    .OptionalText("last_error", row.lastError)
                                    .Line());
        }
        // Reached only for a format outside the three cases, each of which returns by itself.
        return true;
      },
      error);
  // On a failed read the table is dropped unprinted, but CSV or JSON rows handled before the
  // failure have already been given to the output. A reader of those formats has to look at the
  // exit status to know that the list is whole.
  if (!read) return ReadFailed(kAlertsCommand, error);
  if (request.format == OutputFormat::kTable) output.Write(table.Render());
  output.Finish();
  return output.Status(kAlertsCommand);
}

// The switch has no default; a kind it does not list ends in the empty string, which would print
// as "name ()".
static const char* KindName(alerts::ChannelKind kind) {
  switch (kind) {
    case alerts::ChannelKind::kSmtp:
      return "smtp";
    case alerts::ChannelKind::kWebhook:
      return "webhook";
    case alerts::ChannelKind::kSyslog:
      return "syslog";
  }
  return "";
}

// Two modes behind one reading of the file: --check stops after the file and its rules have been
// looked at, the plain test goes on to send. A file that cannot be used is a usage error in both,
// told apart from a channel's refusal by the exit status.
static int TestChannels(const AlertsRequest& request) {
  alerts::AlertsLoad load = alerts::ReadAlertsFile(request.alertsPath);
  if (!load.config) {
    fprintf(stderr, "%s test: %s\n", kAlertsCommand, load.error.c_str());
    return kExitUsage;
  }
  if (request.checkOnly) {
    const alerts::AlertConfig& config = *load.config;
    // The rules are checked against a missing tariff only. A path from --tariff or from the
    // settings file skips this check, and the tariff file itself is not opened here.
    if (request.tariffPath.empty()) {
      if (std::string refusal = alerts::UnpricedRuleRefusal(config); !refusal.empty()) {
        fprintf(stderr, "%s test: %s\n", kAlertsCommand, refusal.c_str());
        return kExitUsage;
      }
    }
    // Each noun gets its own plural: one channel with three rules reads "1 channel and 3 rules",
    // and a count of zero takes the "s" too.
    printf("%s: %zu channel%s and %zu rule%s read; nothing sent\n", request.alertsPath.c_str(), config.channels.size(),
           config.channels.size() == 1 ? "" : "s", config.rules.size(), config.rules.size() == 1 ? "" : "s");
    fflush(stdout);
    return kExitClean;
  }
  int refused = 0;
  // A refusal is counted and the loop goes on, so one run reports on every channel. With three
  // channels and the first refused, the other two are still tried and the status is
  // kExitRunFailed.
  for (const alerts::Channel& channel : load.config->channels) {
    // A fresh id for each channel, used both in the text and in the message that carries it, so
    // that the two agree.
    const std::string uid = alerts::NewAlertUid();
    const alerts::AlertText text = alerts::TestAlertText({uid, DefaultSiteName(), "test"});
    const alerts::SendResult result = alerts::Send(channel, {uid, text.subject, text.body, text.json, "", ""});
    if (result.accepted) {
      printf("%s (%s): accepted\n", channel.name.c_str(), KindName(channel.kind));
    } else {
      ++refused;
      printf("%s (%s): refused: %s\n", channel.name.c_str(), KindName(channel.kind), result.error.c_str());
    }
  }
  fflush(stdout);
  return refused == 0 ? kExitClean : kExitRunFailed;
}

// Makes one pass over the outbox. The alerts file is read before the database is opened, so a bad
// file ends the run as a usage error with the outbox untouched.
static int DeliverPending(const AlertsRequest& request) {
  alerts::AlertsLoad load = alerts::ReadAlertsFile(request.alertsPath);
  if (!load.config) {
    fprintf(stderr, "%s deliver: %s\n", kAlertsCommand, load.error.c_str());
    return kExitUsage;
  }
  WritableDatabase db;
  std::string error;
  if (!db.Open(request.dbPath, false, request.busyTimeoutMs, error)) {
    fprintf(stderr, "%s deliver: %s\n", kAlertsCommand, error.c_str());
    return kExitRunFailed;
  }
  // A point in time on the wall clock, not a duration. The pass keeps a pointer to it, so it has
  // to be declared before the pass and outlive it; DeliverDue gets the same value as its own
  // limit.
  const std::atomic<int64_t> endBy{alerts::WallNowMs() + kDeliverPassMs};
  alerts::DeliveryPass pass(*load.config, db.get(), &endBy);
  alerts::DeliveryPass::Tally tally;
  const bool read = pass.DeliverDue(endBy.load(), nullptr, tally);
  // Each try waits out the busy timeout.
  for (int tries = 0; pass.unsettled() > 0 && tries < 3; ++tries) pass.SettleAccepted();
  // Printed before the status of the read is looked at, because deliveries made before a failure
  // have left this machine and should be reported.
  printf("%d delivered, %d not delivered (tried again later), %d given up\n", tally.delivered, tally.refused,
         tally.givenUp);
  fflush(stdout);
  // Still unsettled after the extra tries above: the channel has the message, but the outbox does
  // not say so. Receivers can recognise the repeat by its alert id.
  if (pass.unsettled() > 0) {
    fprintf(stderr, "%s deliver: %zu deliveries that their channel accepted could not be marked sent; a later pass "
            "sends them again, under the same alert id\n", kAlertsCommand, pass.unsettled());
  }
  if (!read) return kExitRunFailed;
  // Nothing due leaves all three counts at zero and so ends clean; a single refused, given-up or
  // unsettled delivery is enough for kExitRunFailed.
  return tally.refused == 0 && tally.givenUp == 0 && pass.unsettled() == 0 ? kExitClean : kExitRunFailed;
}

// Only binds options and callbacks. The work is put into action, which is run after the whole
// command line has been parsed, so a wrong option is reported before any database or channel is
// touched.
void AddAlertsCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<AlertsRequest>();
  CLI::App* command = app.add_subcommand("alerts", "the alerts raised and their deliveries; alerts test: try the channels");
  AddDatabaseOption(*command, request->dbPath);
  AddPeriodOptions(*command, request->period, true);
  // Replaces the shared help text of options that AddPeriodOptions has just added; get_option
  // throws for a name that does not exist, so these lines must stay below that call.
  command->get_option("--since")->description("only alerts of calls or events on or after this (PBX time)");
  command->get_option("--until")->description("only alerts of calls or events on or before this (PBX time)");
  command->add_option("--state", request->state, "only deliveries in this state")
      ->check(CLI::IsMember({"pending", "sent", "failed"}));
  command->add_option("--site", request->site, "only alerts of this site");
  AddOutputFormatFlags(*command, request->format);
  command->footer(
      "One row per alert and channel. A delivery is pending until its channel confirms it (HTTP 2xx, SMTP 250\n"
      "after DATA), retried 1 s doubling to 5 min apart for 24 hours, then failed.\n\n"
      "Exit status: 0 listed; 1 the database could not be read; 2 wrong command line.");
  CLI::App* test = command->add_subcommand("test", "send a test message through every channel of an alerts file");
  // Not marked required, since the settings file may supply it. The callback below makes the final
  // decision.
  test->add_option("--alerts", request->alertsPath, "the alerts file (default: the one the settings file names)")
      ->check(ReadableFile());
  CLI::Option* check = test->add_flag("--check", request->checkOnly,
                                      "only read the file and the password and secret files it names, as a collector "
                                      "does at its start; send nothing");
  CLI::Option* tariff =
      test->add_option("--tariff", request->tariffPath,
                       "with --check: the tariff the collector prices its calls with (a rule on cost or class needs "
                       "one)")
          ->check(ReadableFile())
          ->needs(check);
  // Excluding --tariff means the callback can overwrite tariffPath with the settings file's value
  // without losing one that was typed.
  test->add_option("--config", request->settingsPath,
                   "with --check: the collector's settings file, for its alerts file and its tariff")
      ->check(ReadableFile())
      ->needs(check)
      ->excludes(tariff);
  test->footer("Exit status: 0 every channel accepted its message (with --check: the file is good); 1 one refused;\n"
               "2 a bad file or command line.");
  // The tariff comes from the settings file when one is given, but an --alerts on the command line
  // wins over the file's. With --alerts a.toml and a settings file that names b.toml, a.toml is
  // tested.
  test->callback([request, &action, &app] {
    if (!request->settingsPath.empty()) {
      const std::vector<CLI::ConfigItem> settings = ReadSettingsFile(app, request->settingsPath);
      request->tariffPath = SettingValue(settings, "tariff");
      if (request->alertsPath.empty()) request->alertsPath = SettingValue(settings, "alerts");
      if (request->alertsPath.empty()) {
        throw CLI::ValidationError(request->settingsPath + " names no alerts file (alerts = \"FILE\"): give --alerts");
      }
    }
    // Raised by hand because the option is required only when no settings file has filled it in.
    if (request->alertsPath.empty()) throw CLI::RequiredError("--alerts");
    action = [request] { return TestChannels(*request); };
  });
  CLI::App* deliver = command->add_subcommand(
      "deliver", "send what the outbox of --db holds due to the channels of an alerts file, once, then exit");
  // Bound to the same dbPath as the listing's own --db.
  AddDatabaseOption(*deliver, request->dbPath);
  deliver->add_option("--alerts", request->alertsPath, "the alerts file that names the channels")
      ->required()
      ->check(ReadableFile());
  // From not waiting at all up to one hour.
  deliver->add_option("--busy-timeout", request->busyTimeoutMs, "how long to wait for a busy database, in ms")
      ->check(CLI::Range(0, 3'600'000))
      ->capture_default_str();
  deliver->footer(
      "Each delivery due (a report that --send queued while its channel was down, an alert a collector\n"
      "left pending) is tried once, for at most two minutes in all; a refused one is tried again by the\n"
      "next pass, after its pause, until its lifetime ends. A delivery another run is sending is left to\n"
      "it; one to a channel the file does not name waits for a run whose file names it.\n\n"
      "Exit status: 0 every delivery tried was accepted (or none was due); 1 one was not, or the database\n"
      "could not be opened; 2 a bad alerts file or command line.");
  deliver->callback([request, &action] { action = [request] { return DeliverPending(*request); }; });
  // CLI11 runs a parent's callback as well, after those of its subcommands. Without the early
  // return the listing would replace the action that test or deliver has just set.
  command->callback([request, test, deliver, &action] {
    if (test->parsed() || deliver->parsed()) return;
    CheckPeriod(request->period);
    action = [request] { return ListAlerts(*request); };
  });
}

}  // namespace smdr::host
