// What an alert says: the mail subject, the text body, and the JSON body of
// a webhook, written once when the alert is raised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host::alerts {

// A stored call as an alert shows it.
struct AlertCall {
  int64_t id = 0;
  std::string start;        // YYYY-MM-DD HH:MM:SS, PBX time
  std::string extension;    // bytes from the PBX (Windows-1250)
  std::optional<std::string> name;        // from the directory
  std::optional<std::string> department;
  std::string dialedNumber;  // bytes from the PBX
  int64_t durationSeconds = 0;
  std::optional<std::string> destination;  // none: unrated
  std::optional<std::string> callClass;
  std::optional<int64_t> costCents;
  std::optional<std::string> currency;
};

struct AlertText {
  std::string subject;
  std::string body;
  std::string json;
};

// Who raised it and under which id.
struct AlertHeading {
  std::string uid;
  std::string site;
  std::string rule;
};

// "smdr-host: emergency - 205 Petra Jurić dialled 112".
AlertText CallAlertText(const AlertHeading& heading, const AlertCall& call);
// The calls of one 60-minute window whose cost passed the rule's limit.
AlertText WindowAlertText(const AlertHeading& heading, int64_t limitCents, const std::vector<AlertCall>& calls);

// A source's state: `kind` is silent, link_down, login_refused or
// disk_full, or the same with `cleared` set when it ended.
struct SourceState {
  std::string kind;
  bool cleared = false;
  std::string source;   // the source's name (listen:0.0.0.0:5100, ...)
  int64_t seconds = 0;  // how long the state had lasted
  std::string since;    // local time it began, YYYY-MM-DD HH:MM:SS
  std::string path;     // disk_full: the file whose disk is full
};
AlertText SourceAlertText(const AlertHeading& heading, const SourceState& state);

// A database found restored from an earlier copy when its forwarder
// compared it with the central store.
struct RestoreFacts {
  std::string database;  // its path
  std::string oldStoreId;
  std::string newStoreId;
  int64_t lostCalls = 0;  // held centrally under the old id, lost here
  int64_t firstLost = 0;  // their ids there
  int64_t lastLost = 0;
};
AlertText RestoreAlertText(const AlertHeading& heading, const RestoreFacts& facts);

// A message that proves a channel works (smdr-host alerts test).
AlertText TestAlertText(const AlertHeading& heading);

// The subject as the log shows it: without the program's name, which the
// log line begins with already ("emergency - 205 Petra Jurić dialled 112").
std::string_view LoggedSubject(std::string_view subject);

}  // namespace smdr::host::alerts
