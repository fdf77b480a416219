/*
 * Chooses the log's language by an exact name or by the locale variables.
 */
#include "session/log_language.h"

#include <cstdlib>

namespace smdr::host {

std::optional<LogLanguage> LogLanguageNamed(std::string_view name) {
  if (name == "en") return LogLanguage::kEnglish;
  if (name == "hr") return LogLanguage::kCroatian;
  return std::nullopt;
}

LogLanguage LogLanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  // The first non-empty value decides, even when a later one is Croatian: LC_ALL=C with
  // LANG=hr_HR.UTF-8 gives English.
  for (const char* value : {lcAll, lcMessages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("hr") ? LogLanguage::kCroatian : LogLanguage::kEnglish;
  }
  return LogLanguage::kEnglish;
}

LogLanguage LogLanguageFromEnvironment() {
  return LogLanguageOfLocale(getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG"));
}

}  // namespace smdr::host
