// Alerts files from outside. Every input is read or refused; a refusal
// names the file and a line inside the text, and what is read keeps the
// reader's promises: every rule notifies channels the file defines, and a
// rule's kind is the one its keys make.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alerts/alerts_file.h"
#include "fuzz_checks.h"

using namespace smdr::host::alerts;
using smdr::fuzz::Broken;
using smdr::fuzz::LinesOf;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AlertsLoad load = ReadAlertsText(text, "f.toml");
  if (!load.config) {
    if (!load.error.starts_with("f.toml:")) Broken("a refusal names the file", load.error);
    const size_t line = std::strtoul(load.error.c_str() + 7, nullptr, 10);
    if (line < 1 || line > LinesOf(text)) Broken("a refusal's line lies inside the text", load.error);
    return 0;
  }
  if (!load.error.empty()) Broken("a file read has no error", load.error);
  for (const Rule& rule : load.config->rules) {
    if (rule.notify.empty()) Broken("a rule notifies someone", rule.name);
    for (const std::string& channel : rule.notify) {
      if (load.config->FindChannel(channel) == nullptr) Broken("a rule's channels exist", channel);
    }
    if (rule.kind == RuleKind::kRate && rule.costPerHourCents < 0) Broken("a rate is no debt", rule.name);
    if (rule.kind == RuleKind::kSilent && rule.silentSeconds < 1) Broken("a silence lasts", rule.name);
    if (rule.kind == RuleKind::kLinkDown && rule.linkDownSeconds < 1) Broken("a link is down a while", rule.name);
  }
  return 0;
}
