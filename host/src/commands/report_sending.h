// --send CHANNEL with --alerts FILE for report, calls and rejected: the
// output goes to a channel of the alerts file instead of standard output
// (a mail with the aligned text in its body and the CSV attached; a
// webhook with the rows as JSON).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "query/command_output.h"
#include "query/record_text.h"

namespace smdr::host {

struct SendOptions {
  std::string alertsPath;
  std::string channel;
  bool wanted() const { return !channel.empty(); }
};

void AddSendOptions(CLI::App& command, SendOptions& options);

// Writes the output in `format` to `output`; returns the command's exit
// status (0 when written).
using PrintInto = std::function<int(OutputFormat format, CommandOutput& output)>;

// Prints what the channel takes into memory and sends it, `subject` its
// title. 0 only when the channel accepted it; 2 for a bad alerts file or
// channel name, 1 when the channel refused.
int SendOutput(const char* command, const SendOptions& options, const std::string& subject, const PrintInto& print);

// "2024-05-01 to 2024-05-31", "since 2024-05-01", "every day" for a subject.
std::string PeriodWords(const std::string& since, const std::string& until);

}  // namespace smdr::host
