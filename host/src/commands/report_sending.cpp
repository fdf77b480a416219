#include "commands/report_sending.h"

#include <cstdio>
#include <memory>

#include "alerts/alerts_file.h"
#include "alerts/channel.h"
#include "alerts/outbox.h"
#include "commands/common_options.h"
#include "session/exit_status.h"
#include "store/text_escape.h"

namespace smdr::host {

void AddSendOptions(CLI::App& command, SendOptions& options) {
  CLI::Option* alerts =
      command.add_option("--alerts", options.alertsPath, "the alerts file that defines the channel of --send")
          ->check(ReadableFile());
  command.add_option("--send", options.channel,
                     "send the output to this channel of --alerts instead of standard output (mail: the table in the "
                     "body, the CSV attached; webhook: JSON)")
      ->needs(alerts);
}

namespace {
struct MemoryFile {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = nullptr;
  MemoryFile() { file = open_memstream(&data, &size); }
  ~MemoryFile() {
    if (file != nullptr) fclose(file);
    free(data);
  }
  std::string Text() {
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
  if (status != 0) return status;
  text = memory.Text();
  return 0;
}

// JSON lines into one object: {"subject": ..., "rows": [...]}.
static std::string JsonOfLines(const std::string& subject, const std::string& lines) {
  std::string json = "{\"subject\":\"";
  AppendJsonUtf8String(json, subject);
  json += "\",\"rows\":[";
  size_t at = 0;
  bool first = true;
  while (at < lines.size()) {
    size_t end = lines.find('\n', at);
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

int SendOutput(const char* command, const SendOptions& options, const std::string& subject, const PrintInto& print) {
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
  alerts::OutgoingMessage message;
  message.id = alerts::NewAlertUid();
  message.subject = subject;
  int status = 0;
  switch (channel->kind) {
    case alerts::ChannelKind::kSmtp:
      status = PrintToText(print, OutputFormat::kTable, message.text);
      if (status == 0) status = PrintToText(print, OutputFormat::kCsv, message.attachment);
      message.attachmentName = "report.csv";
      break;
    case alerts::ChannelKind::kWebhook: {
      std::string lines;
      status = PrintToText(print, OutputFormat::kJsonLines, lines);
      message.json = JsonOfLines(subject, lines);
      break;
    }
    case alerts::ChannelKind::kSyslog:
      fprintf(stderr, "%s: --send %s: a syslog channel takes alerts, not reports (send them by mail or webhook)\n",
              command, options.channel.c_str());
      return kExitUsage;
  }
  if (status != 0) return status;
  const alerts::SendResult result = alerts::Send(*channel, message);
  if (result.accepted) return kExitClean;
  fprintf(stderr, "%s: %s did not take the output: %s\n", command, options.channel.c_str(), result.error.c_str());
  return kExitRunFailed;
}

std::string PeriodWords(const std::string& since, const std::string& until) {
  if (!since.empty() && !until.empty()) return since + " to " + until;
  if (!since.empty()) return "since " + since;
  if (!until.empty()) return "until " + until;
  return "all calls";
}

}  // namespace smdr::host
