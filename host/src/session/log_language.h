// The language of the module's log lines: its own Croatian, or English.
#pragma once

#include <optional>
#include <string_view>

namespace smdr::host {

enum class LogLanguage { kEnglish, kCroatian };

// "en" or "hr"; nullopt for anything else.
std::optional<LogLanguage> LogLanguageNamed(std::string_view name);

// As Unix programs choose their language: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG; Croatian when it starts with "hr", else English.
// Null stands for an unset variable.
LogLanguage LogLanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The same, from this process's environment.
LogLanguage LogLanguageFromEnvironment();

}  // namespace smdr::host
