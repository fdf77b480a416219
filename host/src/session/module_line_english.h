// The module's log lines are its own Croatian texts (Windows-1250). This
// recognises every line the module writes by its fixed words and renders it
// in English, the variable fields (numbers, dates, extension, dialled number)
// carried over byte for byte. No allocation to recognise a line; rendering
// appends to a caller's buffer, so the per-call line stays cheap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/import_ledger.h"

namespace smdr::host {

enum class ModuleLineKind {
  kUnknown,
  kStart,              // SMDR ver N (version setting)
  kCallAccepted,       // a call read and checked; stored unless kCallNotStored follows
  kCallWrongDate,
  kCallWrongTime,
  kCallWrongDuration,
  kCallNotStored,      // follows kCallAccepted: no pulses and no duration
  kConnectionLost,
  kConnectionBack,
  kLoginStarted,
  kLoginFailed,        // the link is closed after it
  kAwaitingLoginPrompt,
  kAwaitingUserNamePrompt,
  kAwaitingPasswordPrompt,
  kLoginDialogueDone,  // the password was sent; the PBX's answer is not read
  kSendFailed,
  // The described-layouts module's own lines.
  kDescribedStart,      // SMDR opis NAME (PATH)
  kDescriptionRefused,  // the description file: FILE:LINE: what
  kNoLogin,             // a network link: the module returns at once
  kLineSkipped,         // a skip pattern matched, or the line was too long
  kCallDetails,         // a call's trunk, caller and account, before its own line
};

// A cheap first look: false for every line that is no kLineSkipped.
bool MayBeSkippedLine(std::string_view rawLine);

// A line with a call in it (accepted, refused or not stored).
bool IsCallLine(ModuleLineKind kind);

ModuleLineKind KindOfModuleLine(std::string_view rawLine);

// Appends the English rendering of `rawLine` to `out` (Windows-1250 like the
// input: ASCII words, the fields as they came) and returns its kind; for an
// unknown line appends nothing and returns kUnknown.
ModuleLineKind AppendModuleLineInEnglish(std::string_view rawLine, std::string& out);

// The English rendering, or nullopt for a line the module does not write.
std::optional<std::string> ModuleLineInEnglish(std::string_view rawLine);

// The reason of a refused or not-stored call line; nullopt for any other.
std::optional<RejectReason> RejectReasonOf(std::string_view rawLine);

// "Dodatni podaci - vod N:TRUNK, pozivatelj N:CALLER, konto N:ACCOUNT": the
// texts, each read by its byte count, whatever bytes it holds. Views into
// the line.
struct CallDetails {
  std::string_view trunk;
  std::string_view caller;
  std::string_view account;
};
std::optional<CallDetails> CallDetailsOf(std::string_view rawLine);

}  // namespace smdr::host
