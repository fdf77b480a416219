/*
 * Turns the TOML text of a layout description into a checked Description, or into one message with
 * file name and line. A Reader serves one text: it parses the TOML, then runs its steps in order,
 * each filling part of the Description it owns. The first fault is kept and stops the steps after
 * it, so a caller gets either a whole Description or an error. The last step compares what the
 * record lines read with what the other tables say, and so relies on the steps before it having
 * succeeded.
 */
#include "description/description_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include <toml++/toml.h>

#include "description/nearest_name.h"

namespace smdr::described {

namespace {

using KeyList = std::vector<std::string_view>;

// The keys each table may hold, in the order the messages list them. A new key has to be added
// here as well as read below, or OnlyKeys refuses it.
const KeyList kTopKeys = {"name", "title", "documentation", "line", "record", "fields", "direction"};
const KeyList kLineKeys = {"max_length", "skip"};
const KeyList kRecordKeys = {"regex", "columns", "continuation", "ditto"};
const KeyList kContinuationKeys = {"regex", "columns"};
const KeyList kFieldsKeys = {"date", "start", "duration", "cost"};
const KeyList kDirectionKeys = {"map", "default"};

std::string Joined(const KeyList& names) {
  std::string joined;
  for (const std::string_view name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

std::string FieldList() {
  return Joined(KeyList(kFieldNames.begin(), kFieldNames.end()));
}

// 1-based line on which the node starts in the parsed text. For a multi-line string that is the
// line of its opening quotes; LineInString goes on from there.
int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Holds the state of one reading. `text_` is only a view, so the caller's text must outlive the
// Reader, and Read() moves the description out, so it is called once.
class Reader {
 public:
  Reader(std::string_view text, std::string fileName) : text_(text), fileName_(std::move(fileName)) {}

  DescriptionLoad Read();

 private:
  bool Failed() const { return fault_.has_value(); }
  // Keeps only the first fault; later ones are dropped, so the message names the earliest cause.
  // It always returns false, which lets a step write `return Refuse(...)`. A line below 1, from a
  // node without a position, is shown as 1.
  bool Refuse(int line, std::string what) {
    if (!fault_) fault_ = fileName_ + ":" + std::to_string(line < 1 ? 1 : line) + ": " + std::move(what);
    return false;
  }
  bool Refuse(const toml::node& node, std::string what) { return Refuse(LineOf(node), std::move(what)); }

  bool OnlyKeys(const toml::table& table, const KeyList& keys, const std::string& where);
  const toml::table* Table(const toml::table& parent, std::string_view key, const std::string& where,
                           bool required);
  std::optional<std::string> Text(const toml::table& table, std::string_view key, const std::string& where,
                                  bool required);

  bool ReadIdentity(const toml::table& root);
  bool ReadLine(const toml::table& root);
  void CombineSkipPatterns();
  bool ReadRecord(const toml::table& root);
  bool ReadShape(const toml::table& table, const std::string& where, LineShape& shape);
  bool ReadRegex(const toml::node& node, const std::string& where, LineShape& shape);
  bool ReadColumns(const toml::node& node, const std::string& where, LineShape& shape);
  bool CompilePattern(const toml::node& node, const std::string& where, Pattern& pattern);
  bool ReadFields(const toml::table& root);
  bool ReadFormat(const toml::table& fields, std::string_view key, FormatKind kind, ValueFormat& format);
  bool ReadDirection(const toml::table& root);
  bool CheckFieldsRead(const toml::table& root);
  int LineInString(const toml::node& node, std::string_view value, size_t offset) const;

  std::string_view text_;
  std::string fileName_;
  std::optional<std::string> fault_;
  // Filled in place by the steps and handed over only when all of them succeed.
  std::unique_ptr<Description> description_ = std::make_unique<Description>();
  // Where each field is read, for "read twice".
  std::array<int, kFieldCount> readAt_{};
};

// Refuses a table with a key outside `keys`, at the line of that key. Without this a misspelt
// optional key would go unnoticed: `max_lenght = 132` would simply leave the line length at its
// default of 256.
bool Reader::OnlyKeys(const toml::table& table, const KeyList& keys, const std::string& where) {
  for (auto&& [key, node] : table) {
    const std::string_view name = key.str();
    if (std::find(keys.begin(), keys.end(), name) != keys.end()) continue;
    std::string what = "unknown key \"" + std::string(name) + "\" in " + where;
    const std::string nearest = NearestName(name, keys);
    if (!nearest.empty()) what += "; did you mean " + nearest + "?";
    what += " (" + where + " takes " + Joined(keys) + ")";
    return Refuse(static_cast<int>(key.source().begin.line), std::move(what));
  }
  return true;
}

// Returns null both for an absent table and for a key that is no table. Only the second, or an
// absent required table, records a fault, so a caller passing required = false must ask Failed()
// to tell the two apart.
const toml::table* Reader::Table(const toml::table& parent, std::string_view key, const std::string& where,
                                 bool required) {
  const toml::node* node = parent.get(key);
  if (node == nullptr) {
    if (required) Refuse(LineOf(parent), where + " has no [" + std::string(key) + "] table");
    return nullptr;
  }
  const toml::table* table = node->as_table();
  if (table == nullptr) Refuse(*node, std::string(key) + " must be a table ([" + std::string(key) + "])");
  return table;
}

// True when the text has no control characters, which rules out tabs and line breaks. The cast
// matters where char is signed: bytes from 0x80 up, as in UTF-8 letters, would be negative there
// and be refused as below 0x20.
static bool IsPlainText(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Gives nothing for an absent key and for a value that is no string. As with Table, a caller for
// whom the key is optional has to check Failed() afterwards. An empty string is returned as a
// value, not as absent.
std::optional<std::string> Reader::Text(const toml::table& table, std::string_view key, const std::string& where,
                                        bool required) {
  const toml::node* node = table.get(key);
  if (node == nullptr) {
    if (required) Refuse(LineOf(table), where + " has no " + std::string(key));
    return std::nullopt;
  }
  const toml::value<std::string>* text = node->as_string();
  if (text == nullptr) {
    Refuse(*node, std::string(key) + " takes a text in quotes");
    return std::nullopt;
  }
  return text->get();
}

// "auto" would pass the length and character tests, so it is excluded by name. Capitals,
// underscores and spaces are refused: "my-pbx2" passes, "My_pbx" does not.
bool IsLayoutNameText(std::string_view name) {
  if (name.size() < 3 || name.size() > 40 || name == "auto") return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool Reader::ReadIdentity(const toml::table& root) {
  const std::optional<std::string> name = Text(root, "name", "the description", true);
  if (!name) return false;
  if (!IsLayoutNameText(*name)) {
    return Refuse(*root.get("name"), "name \"" + *name +
                                         "\" must be 3 to 40 characters of a-z, 0-9 and '-' (it is the --layout "
                                         "name; \"auto\" is taken)");
  }
  description_->name = *name;
  const std::optional<std::string> title = Text(root, "title", "the description", true);
  if (!title) return false;
  if (title->empty() || title->size() > 120 || !IsPlainText(*title)) {
    return Refuse(*root.get("title"), "title takes one line of 1 to 120 characters");
  }
  description_->title = *title;
  const std::optional<std::string> documentation = Text(root, "documentation", "the description", false);
  // An absent documentation is fine, one of the wrong type is not; only the recorded fault shows
  // which of the two an empty result means.
  if (Failed()) return false;
  if (documentation) {
    if (documentation->size() > 400 || !IsPlainText(*documentation)) {
      return Refuse(*root.get("documentation"), "documentation takes one line of at most 400 characters");
    }
    description_->documentation = *documentation;
  }
  return true;
}

// The line of `offset` within a string value: multi-line strings span lines,
// and a newline right after their opening quotes is not part of the value.
int Reader::LineInString(const toml::node& node, std::string_view value, size_t offset) const {
  int line = LineOf(node);
  size_t at = 0;
  // Walks to the start of the value's line in the raw text, because the parsed value no longer
  // shows whether a newline followed the opening quotes.
  for (int l = 1; l < line && at < text_.size(); ++l) {
    const size_t end = text_.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  at += node.source().begin.column > 0 ? node.source().begin.column - 1 : 0;
  const std::string_view from = text_.substr(std::min(at, text_.size()));
  if (from.starts_with("'''\n") || from.starts_with("\"\"\"\n") || from.starts_with("'''\r\n") ||
      from.starts_with("\"\"\"\r\n")) {
    ++line;
  }
  for (size_t i = 0; i < offset && i < value.size(); ++i) line += value[i] == '\n';
  return line;
}

// Compiles the node's text into `pattern`. A compile error is reported at the line within the
// string where the offset falls, not at the line the string starts on, which matters for long
// patterns written over several lines.
bool Reader::CompilePattern(const toml::node& node, const std::string& where, Pattern& pattern) {
  const toml::value<std::string>* text = node.as_string();
  if (text == nullptr) return Refuse(node, where + " takes a regular expression in quotes");
  PatternError error;
  if (pattern.Compile(text->get(), error)) return true;
  return Refuse(LineInString(node, text->get(), error.offset),
                where + " does not compile at offset " + std::to_string(error.offset) + ": " + error.message);
}

// The whole [line] table is optional, and so is each of its keys; what is left out keeps the
// default in Description.
bool Reader::ReadLine(const toml::table& root) {
  const toml::table* line = Table(root, "line", "the description", false);
  if (Failed()) return false;
  if (line == nullptr) return true;
  if (!OnlyKeys(*line, kLineKeys, "[line]")) return false;
  if (const toml::node* node = line->get("max_length")) {
    // value_exact does no conversion, so 80.0 or "80" is refused rather than turned into 80.
    const std::optional<int64_t> length = node->value_exact<int64_t>();
    if (!length || *length < 1 || *length > kLongestLine) {
      return Refuse(*node, "max_length takes a whole number from 1 to " + std::to_string(kLongestLine));
    }
    description_->longestLine = static_cast<int>(*length);
  }
  if (const toml::node* node = line->get("skip")) {
    const toml::array* patterns = node->as_array();
    if (patterns == nullptr) return Refuse(*node, "skip takes a list of regular expressions: skip = ['^\\s*$']");
    for (const toml::node& element : *patterns) {
      SkipPattern skip;
      skip.sourceLine = LineOf(element);
      // The number in the message is 1-based: size() counts the patterns already accepted, so the
      // first one is called 1.
      if (!CompilePattern(element, "[line] skip pattern " + std::to_string(description_->skip.size() + 1), skip.regex)) {
        return false;
      }
      // CompilePattern has refused anything but a string by now, so as_string() cannot be null.
      // The source text is kept because CombineSkipPatterns builds its joined pattern from it.
      skip.source = element.as_string()->get();
      description_->skip.push_back(std::move(skip));
    }
    // Runs once the list is complete, since `skipAlone` holds indexes into it.
    CombineSkipPatterns();
  }
  return true;
}

// One pattern for the skip patterns anchored at the line's start, when none
// has a group whose number the others would shift; else (or when the whole
// does not compile, say after a comment of the x option) they are tried one
// by one.
void Reader::CombineSkipPatterns() {
  const std::vector<SkipPattern>& skip = description_->skip;
  if (skip.size() < 2) return;
  std::string all;
  std::vector<int> alone;
  for (size_t i = 0; i < skip.size(); ++i) {
    const SkipPattern& pattern = skip[i];
    if (pattern.regex.CaptureCount() > 0) return;
    if (!pattern.regex.Anchored()) {
      alone.push_back(static_cast<int>(i));
      continue;
    }
    // Each pattern gets its own group, so that an alternative inside one, as in ^a|^b, stays
    // within it.
    all += (all.empty() ? "(?:" : ")|(?:") + pattern.source;
  }
  if (all.empty()) return;
  all += ")";
  PatternError ignored;
  Pattern combined;
  // The joined pattern must itself count as anchored, or the gain of trying it at the first byte
  // only would be lost. A compile error is no fault of the description here, since each pattern
  // has compiled alone, so it is not reported.
  if (!combined.Compile(all, ignored) || !combined.Anchored()) return;
  description_->anySkip = std::move(combined);
  description_->skipAlone = std::move(alone);
}

// Ties fields to regex groups by name: a group (?<start>...) with number 2 puts 2 in the `group`
// entry of that field. A named group that is no field is refused, so a misspelt name cannot
// silently lose a field.
bool Reader::ReadRegex(const toml::node& node, const std::string& where, LineShape& shape) {
  if (!CompilePattern(node, where + " regex", shape.regex)) return false;
  for (const auto& [name, number] : shape.regex.NamedGroups()) {
    const std::optional<Field> field = FieldNamed(name);
    if (!field) {
      std::string what = where + " regex has a group (?<" + name + ">), which is no field";
      const std::string nearest = NearestName(name, kFieldNames);
      if (!nearest.empty()) what += "; did you mean " + nearest + "?";
      return Refuse(node, what + " (the fields: " + FieldList() + ")");
    }
    shape.group[IndexOf(*field)] = number;
  }
  return true;
}

bool Reader::ReadColumns(const toml::node& node, const std::string& where, LineShape& shape) {
  const toml::table* columns = node.as_table();
  if (columns == nullptr) {
    return Refuse(node, where + " columns takes a table of fields: columns = { date = [1, 8], ... }");
  }
  // From here LineShape::Reads looks at `columns` and no longer at `group`.
  shape.byColumns = true;
  for (auto&& [key, value] : *columns) {
    const std::string name(key.str());
    const std::optional<Field> field = FieldNamed(name);
    const int line = static_cast<int>(key.source().begin.line);
    if (!field) {
      std::string what = where + " columns names \"" + name + "\", which is no field";
      const std::string nearest = NearestName(name, kFieldNames);
      if (!nearest.empty()) what += "; did you mean " + nearest + "?";
      return Refuse(line, what + " (the fields: " + FieldList() + ")");
    }
    const toml::array* span = value.as_array();
    std::optional<int64_t> first, last;
    // Anything but a list of two leaves both ends empty, as does an end that is no whole number,
    // so the one test below covers wrong type, wrong count and wrong range. [1, 8] spans eight
    // columns and [5, 5] a single one; [8, 1] and [0, 8] are refused.
    if (span != nullptr && span->size() == 2) {
      first = (*span)[0].value_exact<int64_t>();
      last = (*span)[1].value_exact<int64_t>();
    }
    if (!first || !last || *first < 1 || *last < *first || *last > kLongestLine) {
      return Refuse(line, where + " columns: " + name + " takes [FIRST, LAST], 1-based and inclusive, with "
                                  "1 <= FIRST <= LAST <= " + std::to_string(kLongestLine));
    }
    shape.columns[IndexOf(*field)] = ColumnSpan{static_cast<int>(*first), static_cast<int>(*last)};
  }
  return true;
}

bool Reader::ReadShape(const toml::table& table, const std::string& where, LineShape& shape) {
  // The array starts out as zeros, and Reads takes any group from 0 up as read. Without the -1 a
  // regex shape would seem to read every field.
  shape.group.fill(-1);
  shape.sourceLine = LineOf(table);
  const toml::node* regex = table.get("regex");
  const toml::node* columns = table.get("columns");
  // The two null tests are equal when both keys are given or neither is; both cases are refused.
  if ((regex == nullptr) == (columns == nullptr)) {
    return Refuse(table, where + " takes exactly one of regex and columns");
  }
  if (regex != nullptr) return ReadRegex(*regex, where, shape);
  return ReadColumns(*columns, where, shape);
}

// Reads the record line, its continuation lines and the ditto mark, then checks the lines against
// each other. That check has to come last because it needs every shape in place.
bool Reader::ReadRecord(const toml::table& root) {
  const toml::table* record = Table(root, "record", "the description", true);
  if (record == nullptr) return false;
  if (!OnlyKeys(*record, kRecordKeys, "[record]")) return false;
  if (!ReadShape(*record, "[record]", description_->record)) return false;
  if (const toml::node* node = record->get("continuation")) {
    const toml::array* lines = node->as_array();
    // Past this test each element is known to be a table, which the unchecked as_table() in the
    // loop depends on.
    if (lines == nullptr || !lines->is_array_of_tables()) {
      return Refuse(*node, "continuation takes tables: [[record.continuation]] regex = '...'");
    }
    if (lines->size() > static_cast<size_t>(kMostContinuations)) {
      return Refuse(*node, "a record spans at most " + std::to_string(kMostContinuations) +
                               " continuation lines; this one has " + std::to_string(lines->size()));
    }
    for (const toml::node& element : *lines) {
      const toml::table& table = *element.as_table();
      const std::string where = "[[record.continuation]] " + std::to_string(description_->continuations.size() + 1);
      if (!OnlyKeys(table, kContinuationKeys, where)) return false;
      LineShape shape;
      if (!ReadShape(table, where, shape)) return false;
      description_->continuations.push_back(std::move(shape));
    }
  }
  if (const toml::node* node = record->get("ditto")) {
    const toml::value<std::string>* mark = node->as_string();
    // find_first_not_of also gives npos for an empty string, so this covers an empty mark as well
    // as one of spaces and tabs only.
    const bool blank = mark != nullptr && mark->get().find_first_not_of(" \t") == std::string::npos;
    if (mark == nullptr || blank || mark->get().size() > 8 || !IsPlainText(mark->get())) {
      return Refuse(*node, "ditto takes the mark a repeated field is printed as, 1 to 8 characters, such as '\"'");
    }
    description_->ditto = mark->get();
  }
  // Which line reads each field: at most one.
  const auto note = [&](const LineShape& shape, const std::string& where) {
    for (int i = 0; i < kFieldCount; ++i) {
      if (!shape.Reads(static_cast<Field>(i))) continue;
      if (readAt_[i] != 0) {
        return Refuse(shape.sourceLine, where + " reads " + std::string(kFieldNames[i]) +
                                            ", which line " + std::to_string(readAt_[i]) + " reads already");
      }
      readAt_[i] = shape.sourceLine;
    }
    return true;
  };
  if (!note(description_->record, "[record]")) return false;
  for (const LineShape& shape : description_->continuations) {
    if (!note(shape, "[[record.continuation]]")) return false;
  }
  return true;
}

// Reads a format that must be present. `format` is assigned only on success, and the reason from
// ReadValueFormat is put after the key and the text it was given.
bool Reader::ReadFormat(const toml::table& fields, std::string_view key, FormatKind kind, ValueFormat& format) {
  const std::optional<std::string> text = Text(fields, key, "[fields]", true);
  if (!text) return false;
  FormatRead read = ReadValueFormat(kind, *text);
  if (!read.format) {
    return Refuse(*fields.get(key), "[fields] " + std::string(key) + " = \"" + *text + "\" " + read.error);
  }
  format = std::move(*read.format);
  return true;
}

bool Reader::ReadFields(const toml::table& root) {
  const toml::table* fields = Table(root, "fields", "the description", true);
  if (fields == nullptr) return false;
  if (!OnlyKeys(*fields, kFieldsKeys, "[fields]")) return false;
  const std::optional<std::string> date = Text(*fields, "date", "[fields]", true);
  if (!date) return false;
  // The date key is required, but may be empty: "" leaves `date` unset, meaning that the layout
  // prints none. Leaving the key out is a fault, so that a forgotten date is not taken for a
  // layout without one. This is why date does not go through ReadFormat.
  if (!date->empty()) {
    FormatRead read = ReadValueFormat(FormatKind::kDate, *date);
    if (!read.format) return Refuse(*fields->get("date"), "[fields] date = \"" + *date + "\" " + read.error);
    description_->date = std::move(*read.format);
  }
  if (!ReadFormat(*fields, "start", FormatKind::kTime, description_->start)) return false;
  if (!ReadFormat(*fields, "duration", FormatKind::kDuration, description_->duration)) return false;
  // Without the key `costDecimals` stays unset, which is different from 0, a cost printed in whole
  // units.
  if (const toml::node* node = fields->get("cost")) {
    const std::optional<int64_t> decimals = node->value_exact<int64_t>();
    if (!decimals || *decimals < 0 || *decimals > 4) {
      return Refuse(*node, "[fields] cost takes the number of decimals the cost is printed with, 0 to 4");
    }
    description_->costDecimals = static_cast<int>(*decimals);
  }
  return true;
}

// An absent table leaves the default direction and no marks. A table without a map is accepted
// here as well; whether marks are needed depends on the record reading a direction, which
// CheckFieldsRead settles.
bool Reader::ReadDirection(const toml::table& root) {
  const toml::table* direction = Table(root, "direction", "the description", false);
  if (Failed()) return false;
  if (direction == nullptr) return true;
  if (!OnlyKeys(*direction, kDirectionKeys, "[direction]")) return false;
  const std::string kinds = Joined(KeyList(kDirectionNames.begin(), kDirectionNames.end()));
  if (const std::optional<std::string> fallback = Text(*direction, "default", "[direction]", false)) {
    const std::optional<Direction> kind = DirectionNamed(*fallback);
    if (!kind) return Refuse(*direction->get("default"), "[direction] default takes one of " + kinds);
    description_->defaultDirection = *kind;
  }
  // Text gives nothing both for an absent default and for one that is no string; only the latter
  // has recorded a fault.
  if (Failed()) return false;
  const toml::node* node = direction->get("map");
  if (node == nullptr) return true;
  const toml::table* marks = node->as_table();
  if (marks == nullptr) return Refuse(*node, "[direction] map takes a table: map = { \"O\" = \"outgoing\" }");
  // TOML allows a key once per table, so no mark can appear here with two meanings.
  for (auto&& [key, value] : *marks) {
    const toml::value<std::string>* name = value.as_string();
    const std::optional<Direction> kind = name ? DirectionNamed(name->get()) : std::nullopt;
    if (!kind) {
      return Refuse(value, "[direction] map: the mark \"" + std::string(key.str()) + "\" takes one of " + kinds);
    }
    description_->directionMarks.emplace_back(std::string(key.str()), *kind);
  }
  return true;
}

// Compares the record with the other tables, so it may run only after ReadRecord, ReadFields and
// ReadDirection. It takes the [fields] table without checking for null, which ReadFields has made
// sure of.
bool Reader::CheckFieldsRead(const toml::table& root) {
  const toml::table& fields = *root.get("fields")->as_table();
  const int recordLine = description_->record.sourceLine;
  for (const Field field : {Field::kStart, Field::kDuration, Field::kExtension}) {
    if (description_->Reads(field)) continue;
    return Refuse(recordLine, "the record reads no " + std::string(FieldName(field)) +
                                  " (every call needs its start, duration and extension)");
  }
  // A date format and a date in the record must come together or both be absent. The two mixed
  // cases get separate messages, one at the record and one at the date key, where the change is
  // likely to be made.
  const bool readsDate = description_->Reads(Field::kDate);
  if (description_->date && !readsDate) {
    return Refuse(recordLine, "the record reads no date; a layout that prints none says date = \"\" in [fields]");
  }
  if (!description_->date && readsDate) {
    return Refuse(*fields.get("date"), "[fields] date = \"\" says the layout prints no date, but the record reads one");
  }
  if (description_->Reads(Field::kDirection) && description_->directionMarks.empty()) {
    return Refuse(recordLine, "the record reads a direction, but no [direction] map says what its marks mean");
  }
  if (description_->costDecimals && !description_->Reads(Field::kCost)) {
    return Refuse(*fields.get("cost"), "[fields] cost says how the cost is printed, but the record reads none");
  }
  return true;
}

DescriptionLoad Reader::Read() {
  DescriptionLoad load;
  toml::table root;
#if TOML_EXCEPTIONS
  try {
    root = toml::parse(text_, fileName_);
  } catch (const toml::parse_error& error) {
    Refuse(static_cast<int>(error.source().begin.line), std::string(error.description()));
  }
#else
  toml::parse_result parsed = toml::parse(text_, fileName_);
  if (!parsed) {
    Refuse(static_cast<int>(parsed.error().source().begin.line), std::string(parsed.error().description()));
  } else {
    root = std::move(parsed).table();
  }
#endif
  // && stops at the first step that fails. An unparsed text is caught first, since its empty
  // `root` would otherwise be reported as lacking a name.
  const bool read = !Failed() && OnlyKeys(root, kTopKeys, "the description") && ReadIdentity(root) &&
                    ReadLine(root) && ReadRecord(root) && ReadFields(root) && ReadDirection(root) &&
                    CheckFieldsRead(root);
  if (!read || !description_->limits->ok()) {
    // Every step that returns false has recorded a fault, so the fallback text is used only when
    // the match limits are what failed.
    load.error = fault_.value_or(fileName_ + ": out of memory");
    return load;
  }
  load.description = std::move(description_);
  return load;
}

}  // namespace

bool IsLayoutName(std::string_view name) { return IsLayoutNameText(name); }

// `fileName` is used in messages and kept as the path of a description that was read; the file is
// not opened here, so the text may come from anywhere.
DescriptionLoad ReadDescriptionText(std::string_view text, const std::string& fileName) {
  Reader reader(text, fileName);
  DescriptionLoad load = reader.Read();
  if (load.description) load.description->path = fileName;
  return load;
}

// Reads the file in one go and passes its bytes on unchanged. Failures to open or read it, and an
// overlong file, come back in `error` without a line number.
DescriptionLoad ReadDescriptionFile(const std::string& path) {
  DescriptionLoad load;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    load.error = path + ": cannot be opened: " + std::strerror(errno);
    return load;
  }
  // One byte more than allowed, so that a file of exactly the limit can be told from a longer one:
  // the first fills all but the last byte, the second fills the buffer and is refused without
  // reading the rest.
  std::string text(kLongestDescriptionFile + 1, '\0');
  const size_t got = std::fread(text.data(), 1, text.size(), file);
  // Asked before fclose, after which the stream may no longer be used. A short read alone is no
  // error, as most files end before the buffer does.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    load.error = path + ": cannot be read";
    return load;
  }
  if (got > kLongestDescriptionFile) {
    load.error = path + ": is longer than " + std::to_string(kLongestDescriptionFile / 1024) +
                 " KiB; a layout description is a short text";
    return load;
  }
  // Cuts off the zero bytes left over from the buffer, which would otherwise reach the parser as
  // part of the text.
  text.resize(got);
  return ReadDescriptionText(text, path);
}

}  // namespace smdr::described
