/*
 * Turns a command's printed output into an alert and hands it to one channel of the alerts file.
 * AddSendOptions binds the options before parsing and FinishSendOptions settles the outbox path
 * after it; SendOutput relies on both having run. SendOutput finds the channel, lets RenderFor run
 * the caller's print callback into memory in the format that channel takes, queues the result in
 * the outbox database and only then tries to deliver it. Because queueing comes first, a channel
 * that does not answer leaves a queued alert behind. Problems are told on stderr and the outcome
 * is the returned exit status.
 */
#include "commands/report_sending.h"

#include <time.h>

#include <cstdio>
#include <memory>

#include "alerts/alerts_file.h"
#include "alerts/channel.h"
#include "alerts/outbox.h"
#include "alerts/report_queue.h"
#include "commands/common_options.h"
#include "commands/writable_database.h"
#include "dates/date_fields.h"
#include "session/exit_status.h"
#include "store/text_escape.h"

namespace smdr::host {

// Another run's write waits no longer for the queueing than for a collector.
inline constexpr int kOutboxBusyTimeoutMs = 5000;

// CLI11 keeps references to the fields of `options`, so that object must outlive the parsing. The
// needs() calls form a chain: --outbox, --wait and --lifetime require --send, which itself
// requires --alerts.
void AddSendOptions(CLI::App& command, SendOptions& options) {
  CLI::Option* alerts =
      command.add_option("--alerts", options.alertsPath, "the alerts file that defines the channel of --send")
          ->check(ReadableFile());
  CLI::Option* send =
      command.add_option("--send", options.channel,
                         "send the output to this channel of --alerts instead of standard output (mail: the table in "
                         "the body, the CSV attached; webhook: JSON), through the database's outbox")
          ->needs(alerts);
  command.add_option("--outbox", options.outboxPath,
                     "the database whose outbox queues --send's output (default: the database read; needed with --pg)")
      ->needs(send);
  command.add_flag("--wait", options.wait,
                   "wait until the channel accepted the output (exit 0) or its lifetime ended (exit 1)")
      ->needs(send);
  // From one second to 366 days, 31,622,400 s. SendOutput multiplies the value by 1000, and
  // 31,622,400,000 ms no longer fits 32 bits, hence int64_t.
  command.add_option("--lifetime", options.lifetimeSeconds,
                     "how long the outbox tries to deliver --send's output, in seconds")
      ->check(CLI::Range(int64_t{1}, int64_t{366} * 86400))
      ->capture_default_str()
      ->needs(send);
}

void FinishSendOptions(SendOptions& options, const std::string& dbPath, bool central) {
  if (!options.wanted()) return;
  // Recorded before the default is filled in, since afterwards the path is non-empty either way.
  // Call this once per parse: a second call would take the filled-in database for an --outbox
  // given by the user.
  options.outboxGiven = !options.outboxPath.empty();
  if (options.outboxGiven) return;
  if (central) {
    throw CLI::ValidationError("--send with --pg needs --outbox FILE: the local database whose outbox queues it");
  }
  options.outboxPath = dbPath;
}

namespace {
// A FILE* that writes into a growing heap buffer. open_memstream updates `data` and `size` through
// the pointers it was given, so the object has to stay where it was built while the stream is
// open.
struct MemoryFile {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = nullptr;
  MemoryFile() { file = open_memstream(&data, &size); }
  ~MemoryFile() {
    // Closing comes first because fclose still writes to the buffer; the buffer then belongs to
    // the caller and needs free. If the stream never opened, `data` is still null and free does
    // nothing.
    if (file != nullptr) fclose(file);
    free(data);
  }
  std::string Text() {
    // `data` and `size` are valid only after a flush or close, and a later write may move the
    // buffer, so the text is copied out by its length.
    fflush(file);
    return std::string(data == nullptr ? "" : data, size);
  }
};
}  // namespace

// Prints in `format` into `text`; the exit status of the printing.
static int PrintToText(const PrintInto& print, OutputFormat format, std::string& text) {
  MemoryFile memory;
  if (memory.file == nullptr) return kExitRunFailed;
  CommandOutput output(memory.file);
  const int status = print(format, output);
  // `text` is left as it was when the printing fails; only a status of 0 fills it.
  if (status != 0) return status;
  text = memory.Text();
  return 0;
}

// JSON lines into one object: {"subject": ..., "rows": [...]}.
static std::string JsonOfLines(const std::string& subject, const std::string& lines) {
  // The rows are copied as they stand, so each line must already be one JSON value; only the
  // subject is escaped. Subject `May` and lines `{"a":1}`, an empty line, `{"a":2}` give
  // {"subject":"May","rows":[{"a":1},{"a":2}]}. No lines give an empty array.
  std::string json = "{\"subject\":\"";
  AppendJsonUtf8String(json, subject);
  json += "\",\"rows\":[";
  size_t at = 0;
  bool first = true;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
    // A last line without a newline still counts: its end becomes the length of the text, and `at`
    // then passes it and ends the loop.
    if (end == std::string::npos) end = lines.size();
    if (end > at) {
      if (!first) json += ',';
      json.append(lines, at, end - at);
      first = false;
    }
    at = end + 1;
  }
  return json + "]}";
}

// The message as the channel takes it, in `report`.
static int RenderFor(const char* command, const SendOptions& options, const alerts::Channel& channel,
                     const std::string& subject, const PrintInto& print, alerts::NewAlert& report) {
  report.text.subject = subject;
  switch (channel.kind) {
    case alerts::ChannelKind::kSmtp: {
      // Mail calls the print callback twice, once for the table and once for the CSV, so the
      // callback must be able to run again and give the same rows.
      const int status = PrintToText(print, OutputFormat::kTable, report.text.body);
      if (status != 0) return status;
      report.attachmentName = "report.csv";
      return PrintToText(print, OutputFormat::kCsv, report.attachment);
    }
    case alerts::ChannelKind::kWebhook: {
      std::string lines;
      const int status = PrintToText(print, OutputFormat::kJsonLines, lines);
      report.text.json = JsonOfLines(subject, lines);
      return status;
    }
    case alerts::ChannelKind::kSyslog:
      fprintf(stderr, "%s: --send %s: a syslog channel takes alerts, not reports (send them by mail or webhook)\n",
              command, options.channel.c_str());
      return kExitUsage;
  }
  return kExitUsage;
}

static std::string LocalTimeOf(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  // localtime_r fills this local struct, not the shared one of localtime. The text takes 16
  // characters and a terminator, well within the 32 bytes.
  tm local = {};
  localtime_r(&seconds, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

int SendOutput(const char* command, const SendOptions& options, const std::string& subject, const PrintInto& print,
               const std::string& recipient) {
  alerts::AlertsLoad load = alerts::ReadAlertsFile(options.alertsPath);
  if (!load.config) {
    fprintf(stderr, "%s: %s\n", command, load.error.c_str());
    return kExitUsage;
  }
  const alerts::Channel* channel = load.config->FindChannel(options.channel);
  if (channel == nullptr) {
    fprintf(stderr, "%s: --send %s: %s has no channel of that name\n", command, options.channel.c_str(),
            options.alertsPath.c_str());
    return kExitUsage;
  }
  alerts::NewAlert report;
  // Printing comes before the outbox is opened, so a report that fails to print queues nothing.
  if (const int status = RenderFor(command, options, *channel, subject, print, report); status != 0) return status;
  report.uid = alerts::NewAlertUid();
  report.site = DefaultSiteName();
  const std::string_view name = command;
  // "smdr-host report" gives "report". Without a space rfind returns npos, and npos + 1 wraps to
  // 0, so the whole name is kept.
  report.rule = std::string(name.substr(name.rfind(' ') + 1));  // report, calls or rejected
  report.kind = "report";
  report.eventTime = LocalTimeNowText();
  report.channels = {channel->name};
  report.lifetimeMs = options.lifetimeSeconds * 1000;
  report.recipient = recipient;
  if (!recipient.empty() && channel->kind != alerts::ChannelKind::kSmtp) {
    fprintf(stderr, "%s: --send %s: a report to one person goes by mail; %s is no mail channel\n", command,
            options.channel.c_str(), options.channel.c_str());
    return kExitUsage;
  }

  WritableDatabase outbox;
  alerts::QueuedReport queued;
  std::string error;
  // The || stops at a failed Open, so QueueReport never gets a database that did not open;
  // whichever step fails leaves its reason in `error`.
  if (!outbox.Open(options.outboxPath, options.outboxGiven, kOutboxBusyTimeoutMs, error) ||
      !alerts::QueueReport(outbox.get(), report, queued, error)) {
    fprintf(stderr, "%s: cannot queue the output for %s: %s\n", command, options.channel.c_str(), error.c_str());
    return kExitRunFailed;
  }
  alerts::DeliveryState state;
  if (!alerts::DeliverReport(*load.config, outbox.get(), queued, options.wait, state, error)) {
    fprintf(stderr, "%s: %s (alert %s): %s\n", command, options.channel.c_str(), queued.uid.c_str(), error.c_str());
    // An error can be reported although the channel has taken the output; the state decides the
    // exit status, so that a script does not send the same report again.
    return state.state == "sent" ? kExitClean : kExitRunFailed;
  }
  if (state.state == "sent") return kExitClean;
  const std::string why = state.lastError.value_or("not tried yet");
  if (state.state == "failed") {
    fprintf(stderr, "%s: %s did not take the output (alert %s) within its lifetime: %s\n", command,
            options.channel.c_str(), queued.uid.c_str(), why.c_str());
    return kExitRunFailed;
  }
  // Neither sent nor failed: the report stays in the outbox. That counts as success here, and the
  // message names the alert, the database and the time the tries end.
  fprintf(stderr,
          "%s: %s did not take the output yet (%s); it is queued as alert %s in %s and tried again until %s by "
          "`smdr-host alerts deliver` or a collector whose alerts file names %s\n",
          command, options.channel.c_str(), why.c_str(), queued.uid.c_str(), options.outboxPath.c_str(),
          LocalTimeOf(state.expiresMs).c_str(), options.channel.c_str());
  return kExitClean;
}

std::string PeriodWords(const std::string& since, const std::string& until) {
  // Both bounds are tested first, so the two lines below deal with a single one: only `since`
  // 2024-05-01 gives "since 2024-05-01". The dates are put in as given, unchecked.
  if (!since.empty() && !until.empty()) return since + " to " + until;
  if (!since.empty()) return "since " + since;
  if (!until.empty()) return "until " + until;
  return "all calls";
}

}  // namespace smdr::host
