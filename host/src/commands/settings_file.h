// The settings file of --config: TOML, one `option = value` a line, the
// names of --help without their dashes. Read with toml++, so that a wrong
// file is refused with FILE:LINE and what is wrong there; the command line
// still wins over the file.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace smdr::host {

// `text` read as settings of `collector` (the application, whose own options
// are the collector's): every key one of its options, every value of that
// option's kind (a text in quotes, a number, true or false, a list of texts)
// and, for an option the command line did not give, passing the option's own
// checks. `fileName` names the file in the messages. Throws CLI::ConfigError
// with "FILE:LINE: what is wrong" at the first fault.
std::vector<CLI::ConfigItem> ReadSettingsText(CLI::App& collector, std::string_view text, const std::string& fileName);
// The same for the file at `path`; a file that cannot be read is refused too.
std::vector<CLI::ConfigItem> ReadSettingsFile(CLI::App& collector, const std::string& path);

// The value of `name` among `settings`, empty when the file does not set it.
std::string SettingValue(const std::vector<CLI::ConfigItem>& settings, const std::string& name);

// --config FILE on `app`, read as above.
void AddSettingsFileOption(CLI::App& app);

}  // namespace smdr::host
