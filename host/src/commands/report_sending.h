// --send CHANNEL with --alerts FILE for report, calls and rejected: the
// output goes to a channel of the alerts file instead of standard output
// (a mail with the aligned text in its body and the CSV attached; a
// webhook with the rows as JSON), through the outbox of the database read
// (or of --outbox), so that a channel that is down delays it: tried at
// once, then retried by whichever run delivers from that database.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "query/command_output.h"
#include "query/record_text.h"

namespace smdr::host {

struct SendOptions {
  std::string alertsPath;
  std::string channel;
  std::string outboxPath;  // --outbox; FinishSendOptions fills in the database read
  bool outboxGiven = false;
  bool wait = false;
  int64_t lifetimeSeconds = 7 * 86400;
  bool wanted() const { return !channel.empty(); }
};

void AddSendOptions(CLI::App& command, SendOptions& options);

// For the footers of the commands that take --send.
inline constexpr char kSendExitStatuses[] =
    "\nWith --send: 0 once the output is queued in the outbox (with --wait: once the channel accepted it); 1\n"
    "it could not be queued (with --wait: or its lifetime ended first).";
// The outbox is the local database read unless --outbox names another; a
// read of the central store (`central`) needs --outbox. Throws
// CLI::ValidationError.
void FinishSendOptions(SendOptions& options, const std::string& dbPath, bool central);

// Writes the output in `format` to `output`; returns the command's exit
// status (0 when written).
using PrintInto = std::function<int(OutputFormat format, CommandOutput& output)>;

// Prints what the channel takes into memory and queues it, `subject` its
// title, then tries it. 0 once it is queued (with --wait: once the channel
// accepted it); 1 when it could not be queued (with --wait: or was given
// up); 2 for a bad alerts file or channel name.
// `recipient`, when given, is the one mail address the output goes to
// instead of the channel's (a mail channel's).
int SendOutput(const char* command, const SendOptions& options, const std::string& subject, const PrintInto& print,
               const std::string& recipient = "");

// "2024-05-01 to 2024-05-31", "since 2024-05-01", "every day" for a subject.
std::string PeriodWords(const std::string& since, const std::string& until);

}  // namespace smdr::host
