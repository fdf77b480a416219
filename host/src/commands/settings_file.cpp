/*
 * Reads the collector's TOML settings file and turns it into the ConfigItems that CLI11 applies as
 * if they were options. AddSettingsFileOption installs SettingsFormat as the app's config reader,
 * which passes the text to ReadSettingsText; ReadSettingsFile reaches the same function from a
 * path. ReadSettingsText parses the text, puts the entries in file order and lets ReadSetting
 * match each one to an option of the app, so the app's options must be declared first. The first
 * fault ends the reading with a CLI::ConfigError that names file and line.
 */
#include "commands/settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include <toml++/toml.h>

#include "commands/common_options.h"
#include "people/people_settings.h"

namespace smdr::host {

namespace {

// What a setting's value must be: what its option takes on the command line.
enum class ValueKind { kFlag, kNumber, kText, kTexts };

// The options that only make sense on a command line.
constexpr std::string_view kCommandLineOnly[] = {"help", "help-all", "config", "version"};

// Takes the place of CLI11's own config reader. It keeps a reference to the app whose options
// define the settings, so it must not be used after that app is gone. Writing a config is not
// supported: to_config gives an empty text.
class SettingsFormat final : public CLI::Config {
 public:
  explicit SettingsFormat(CLI::App& app) : app_(app) {}
  std::string to_config(const CLI::App*, bool, bool, std::string) const override { return ""; }
  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    std::ostringstream text;
    text << input.rdbuf();
    // CLI11 hands over the open file, not its name: the option holds it.
    return ReadSettingsText(app_, text.str(), app_.get_config_ptr()->as<std::string>());
  }

 private:
  CLI::App& app_;
};

}  // namespace

// Builds the error and leaves the throw to the caller, so the end of the path stays visible there.
// The text reads like a compiler message: `smdr.toml:12: ...`.
static CLI::ConfigError Refusal(const std::string& fileName, uint32_t line, const std::string& what) {
  return CLI::ConfigError(fileName + ":" + std::to_string(line) + ": " + what);
}

static std::string Quoted(const std::string& key) { return "`" + key + "`"; }

static bool IsCommandLineOnly(std::string_view key) {
  return std::find(std::begin(kCommandLineOnly), std::end(kCommandLineOnly), key) != std::end(kCommandLineOnly);
}

static ValueKind KindOf(const CLI::Option& option) {
  // The order matters: the number of values is looked at before the type, so an option that takes
  // several numbers is kTexts and wants them in quotes.
  if (option.get_expected_max() == 0) return ValueKind::kFlag;
  if (option.get_expected_max() > 1) return ValueKind::kTexts;
  // "INT", or "INT:" and the descriptions of its checks.
  const std::string type = option.get_type_name();
  // "INT:" with a check's description becomes "INT". Without a colon find returns npos and substr
  // keeps the whole name.
  const std::string base = type.substr(0, type.find(':'));
  if (base == "INT" || base == "UINT" || base == "FLOAT" || base == "N") return ValueKind::kNumber;
  return ValueKind::kText;
}

// Optimal string alignment: a swapped pair of letters counts as one edit.
static size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the number of edits that turn the first i letters of `a` into the first j of `b`.
  // Row and column 0 stand for the empty text, which costs one edit a letter.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap reaches back two rows and columns, hence the guards on i and j. `layuot` against
      // `layout` costs 1 by this line, where two replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The known setting nearest to a misspelled one, or empty when none is near.
static std::string NearestSetting(const CLI::App& app, const std::string& key) {
  // One edit for every three letters, at least 1 and at most 3: a key of 5 letters allows 1, one
  // of 6 allows 2, one of 12 would allow 4 and gets 3. Without the limit a short key would match
  // almost anything.
  const size_t allowed = std::clamp<size_t>(key.size() / 3, 1, 3);
  std::string nearest;
  // One more than allowed, so the strict comparison below accepts a distance up to `allowed`;
  // among equally near names the first declared one stays.
  size_t best = allowed + 1;
  for (const CLI::Option* option : app.get_options()) {
    // Options without a group are hidden from --help.
    if (option->get_group().empty() || option->get_lnames().empty()) continue;
    const std::string& name = option->get_lnames().front();
    if (IsCommandLineOnly(name)) continue;
    const size_t distance = EditDistance(key, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

// "smdr-host report" when `key` is an option of that subcommand (or of one
// of its own), else empty.
static std::string CommandTaking(CLI::App& app, const std::string& key, const std::string& path) {
  // The filter that accepts everything is needed: without one, get_subcommands returns only the
  // subcommands that were parsed on this command line.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    const std::string name = path + " " + command->get_name();
    // A command's own option is preferred to one of its subcommands; the search then goes down
    // before it moves on to the next command.
    if (command->get_option_no_throw("--" + key) != nullptr) return name;
    if (std::string deeper = CommandTaking(*command, key, name); !deeper.empty()) return deeper;
  }
  return "";
}

static CLI::Option* OptionOfSetting(CLI::App& app, const std::string& key) {
  // The dash test refuses keys written as on the command line, such as "--listen"; the dashes are
  // added here.
  if (key.empty() || IsCommandLineOnly(key) || key.starts_with("-")) return nullptr;
  CLI::Option* option = app.get_option_no_throw("--" + key);
  // A one-letter key may also be an option's short name. The long form is tried first.
  if (option == nullptr && key.size() == 1) option = app.get_option_no_throw("-" + key);
  if (option == nullptr || !option->get_configurable()) return nullptr;
  return option;
}

static std::string UnknownSetting(CLI::App& app, const std::string& key) {
  // Must come before the search through the subcommands: `serve` has a --config of its own, so
  // `config` would otherwise be reported as an option of that command.
  if (IsCommandLineOnly(key)) return Quoted(key) + " is an option of the command line only, not a setting";
  if (std::string command = CommandTaking(app, key, app.get_name()); !command.empty()) {
    return Quoted(key) + " is an option of `" + command + "`, not of the collector this file sets up; give it on " +
           command + "'s command line";
  }
  std::string what = "unknown setting " + Quoted(key);
  if (std::string nearest = NearestSetting(app, key); !nearest.empty()) return what + " (did you mean `" + nearest + "`?)";
  return what + " (the settings are the options of smdr-host --help, without their dashes)";
}

// A string or, where the option takes a number, an integer.
static std::optional<std::string> ScalarValue(const toml::node& node, ValueKind kind) {
  // A quoted number is accepted for a number option as well; the option's checks then judge its
  // text. An unquoted integer for a text option gives nullopt, which ReadSetting reports through
  // WrongValue.
  if (const auto* text = node.as_string()) return text->get();
  if (kind == ValueKind::kNumber) {
    if (const auto* number = node.as_integer()) return std::to_string(number->get());
  }
  return std::nullopt;
}

static std::string WrongValue(const std::string& key, ValueKind kind) {
  switch (kind) {
    case ValueKind::kFlag:
      return Quoted(key) + " takes true or false";
    case ValueKind::kNumber:
      return Quoted(key) + " takes a number, such as " + key + " = 5000";
    case ValueKind::kText:
      return Quoted(key) + " takes a text in quotes, such as " + key + " = \"...\"";
    case ValueKind::kTexts:
      return Quoted(key) + " takes a text in quotes or a list of them, such as " + key + " = [\"a\", \"b\"]";
  }
  return "";
}

// Runs the option's own checks, as the command line would, on a copy.
static std::string CheckedByOption(CLI::Option& option, const std::string& value) {
  // The loop has no count to go by: it asks for validators by index until CLI11 throws
  // OptionNotFound, which means that every active check has passed.
  for (int i = 0;; ++i) {
    CLI::Validator* validator = nullptr;
    try {
      validator = option.get_validator(i);
    } catch (const CLI::OptionNotFound&) {
      return "";
    }
    if (!validator->get_active()) continue;
    // A CLI11 validator may rewrite the text it is given. A fresh copy for each one keeps such a
    // rewrite from the next check and from the setting itself.
    std::string copy = value;
    if (std::string problem = (*validator)(copy); !problem.empty()) return problem;
  }
}

// A parse error of toml++, in the words of this file's reader.
static std::string ParseProblem(const toml::parse_error& error) {
  const std::string description(error.description());
  // The tests below match the wording of toml++'s messages. If that wording changes, nothing
  // breaks: the library's own description is returned instead.
  const bool inText = description.starts_with("Error while parsing string") ||
                      description.starts_with("Error while parsing literal string");
  if (inText && (description.find("control characters") != std::string::npos ||
                 description.find("end-of-file") != std::string::npos)) {
    return "a text in quotes is not closed on this line (its closing quote is missing)";
  }
  // "... cannot redefine existing string 'layout'"
  if (const size_t at = description.find("cannot redefine existing"); at != std::string::npos) {
    const size_t open = description.find('\'', at);
    // When no opening quote was found, `close` is npos too, so the single test below covers both
    // quotes.
    const size_t close = open == std::string::npos ? open : description.find('\'', open + 1);
    if (close != std::string::npos) {
      return Quoted(description.substr(open + 1, close - open - 1)) + " is set a second time here; give each setting once";
    }
  }
  return description;
}

static std::optional<CLI::ConfigItem> ReadSetting(CLI::App& app, const std::string& key, const toml::node& node,
                                                  const std::string& fileName) {
  const uint32_t line = node.source().begin.line;
  // Not the collector's, but checked here too, so that a wrong one is
  // refused before the collector starts as well.
  if (people::IsPeopleSetting(key)) {
    // Only the verdict of TakePeopleSetting counts here; the values it reads are dropped.
    // Returning nullopt keeps the key out of the items, where CLI11 would look for an option of
    // that name.
    people::PeopleSettings ignored;
    if (std::string problem = people::TakePeopleSetting(key, node, ignored); !problem.empty()) {
      throw Refusal(fileName, line, problem);
    }
    return std::nullopt;
  }
  // TOML reads a dotted key such as `a.b = 1` as a table `a`, so it lands here like a [section]
  // does. If the name is that of a subcommand, the message says where those options belong.
  if (node.is_table() || node.is_array_of_tables()) {
    const std::vector<CLI::App*> named = app.get_subcommands([&key](CLI::App* command) { return command->get_name() == key; });
    if (!named.empty()) {
      throw Refusal(fileName, line, "[" + key + "]: this file holds the collector's settings only; smdr-host " + key +
                                        " takes its options on its command line");
    }
    throw Refusal(fileName, line, Quoted(key) + " is a table (or a dotted key); this file holds one option = value a "
                                  "line, the names of smdr-host --help without their dashes");
  }
  CLI::Option* option = OptionOfSetting(app, key);
  if (option == nullptr) throw Refusal(fileName, line, UnknownSetting(app, key));
  const ValueKind kind = KindOf(*option);
  CLI::ConfigItem item;
  // Stored under the first long name even when the file used a short one, so that SettingValue
  // finds it by that name.
  item.name = option->get_lnames().empty() ? key : option->get_lnames().front();
  if (kind == ValueKind::kFlag) {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) throw Refusal(fileName, line, WrongValue(key, kind));
    // A flag set to false is the same as one left out, so it makes no item and the option's count
    // stays 0. It cannot switch off a flag given on the command line.
    if (!flag->get()) return std::nullopt;
    item.inputs = {"true"};
    return item;
  }
  if (const auto* list = node.as_array()) {
    if (kind != ValueKind::kTexts) throw Refusal(fileName, line, Quoted(key) + " takes one value, not a list");
    if (list->empty()) throw Refusal(fileName, line, Quoted(key) + " takes at least one text");
    // Every element must be a string; a number in the list is refused. The error names the
    // element's own line, which in a list over several lines is not the key's.
    for (const toml::node& element : *list) {
      const auto* text = element.as_string();
      if (text == nullptr) throw Refusal(fileName, element.source().begin.line, WrongValue(key, kind));
      item.inputs.push_back(text->get());
    }
  } else if (std::optional<std::string> value = ScalarValue(node, kind)) {
    // For an option that takes several texts, a single one in quotes is a list of one.
    item.inputs = {*value};
  } else {
    throw Refusal(fileName, line, WrongValue(key, kind));
  }
  // The command line wins over the file: a value it replaces is not checked.
  if (option->count() > 0) return item;
  // count() is above 0 only if the command line has been parsed before the file is read. When the
  // app has not parsed anything yet, every value of the file is checked here.
  for (const std::string& value : item.inputs) {
    if (std::string problem = CheckedByOption(*option, value); !problem.empty()) {
      throw Refusal(fileName, line, Quoted(key) + ": " + problem);
    }
  }
  return item;
}

std::vector<CLI::ConfigItem> ReadSettingsText(CLI::App& collector, std::string_view text, const std::string& fileName) {
  // Owns all the nodes. `entries` below only points into it, so `root` must stay alive and
  // unchanged until the last ReadSetting is done.
  toml::table root;
  try {
    root = toml::parse(text, std::string_view(fileName));
  } catch (const toml::parse_error& error) {
    throw Refusal(fileName, error.source().begin.line, ParseProblem(error));
  }
  // In the order of the file, so that the fault named is the first one in it.
  std::vector<std::pair<std::string, const toml::node*>> entries;
  // A toml::table is ordered by key, not by position in the file, which is why the sort below is
  // needed.
  for (auto&& [key, node] : root) entries.emplace_back(std::string(key.str()), &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.second->source().begin;
    const toml::source_position& y = b.second->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  std::vector<CLI::ConfigItem> items;
  for (const auto& [key, node] : entries) {
    // No item comes back for a people setting or a flag set to false: both are valid, and neither
    // has anything for CLI11 to apply.
    if (std::optional<CLI::ConfigItem> item = ReadSetting(collector, key, *node, fileName)) items.push_back(*item);
  }
  return items;
}

std::vector<CLI::ConfigItem> ReadSettingsFile(CLI::App& collector, const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A file that cannot be opened is an error, while an empty one gives an empty list of settings.
  if (!file) throw CLI::ConfigError("cannot read the settings file " + path + ": " + strerror(errno));
  std::ostringstream text;
  // With an empty file this inserts nothing and sets failbit on `text`; str() still returns the
  // empty string.
  text << file.rdbuf();
  return ReadSettingsText(collector, text.str(), path);
}

std::string SettingValue(const std::vector<CLI::ConfigItem>& settings, const std::string& name) {
  // `name` is the long option name without dashes. Only the first value of a list is returned. An
  // empty result means that the setting is missing or is a flag set to false; a flag set to true
  // gives "true".
  for (const CLI::ConfigItem& item : settings) {
    if (item.name == name && !item.inputs.empty()) return item.inputs.front();
  }
  return "";
}

void AddSettingsFileOption(CLI::App& app) {
  // The empty default means that no file is read unless --config is given.
  app.set_config("--config", "", "read the settings from a TOML file: option = value a line, the names of --help "
                                 "without their dashes; the command line wins over the file")
      ->check(ReadableFile());
  // The app owns the formatter, and the formatter refers back to the app, so the two end together.
  app.config_formatter(std::make_shared<SettingsFormat>(app));
  // ReadSetting already refuses unknown keys with the line they stand on; this makes CLI11 itself
  // fail on an item it cannot match to an option, rather than pass over it.
  app.allow_config_extras(CLI::config_extras_mode::error);
}

}  // namespace smdr::host
