/*
 * Loads the extension directory from CSV and looks extensions up by binary search.
 * ReadDirectoryFile reads the bytes and hands them to ReadDirectory, which checks the header and
 * then each record in file order. The first fault returns through Refused with `directory` unset,
 * so no partly read directory gets out. Only when the reader ends without a fault are the entries
 * moved into a Directory, which sorts them for Find.
 */
#include "accounting/directory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "accounting/csv_reader.h"

namespace smdr::host::accounting {

// Find relies on this order. It compares text, not numbers, so "100" comes before "20".
Directory::Directory(std::vector<DirectoryEntry> entries) : entries_(std::move(entries)) {
  std::sort(entries_.begin(), entries_.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.extension < b.extension; });
}

// Exact match only, nullptr when there is none. The pointer leads into entries_, so it must not be
// used after the Directory is gone.
const DirectoryEntry* Directory::Find(std::string_view extension) const {
  const auto found = std::lower_bound(
      entries_.begin(), entries_.end(), extension,
      [](const DirectoryEntry& entry, std::string_view key) { return std::string_view(entry.extension) < key; });
  if (found == entries_.end() || found->extension != extension) return nullptr;
  return &*found;
}

static DirectoryLoad Refused(std::string_view fileName, TextPosition at, std::string_view what) {
  DirectoryLoad load;
  load.error = FaultText(fileName, at, what);
  return load;
}

static TextPosition PositionOf(const CsvField& field) { return {field.line, field.column}; }

// Checks characters only, so leading zeros stay significant: "0201" and "201" are two extensions.
static bool IsExtensionText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '*' && c != '#') return false;
  }
  return true;
}

// Too many fields: at the first extra one; too few: where the missing one
// would start. Empty when the count is right.
static std::optional<TextPosition> ColumnCountFault(const CsvRecord& record) {
  if (record.fields.size() == 3) return std::nullopt;
  if (record.fields.size() > 3) return PositionOf(record.fields[3]);
  return TextPosition{record.endLine, record.endColumn};
}

static std::string CountText(const CsvRecord& record) {
  return "3 fields expected, found " + std::to_string(record.fields.size());
}

DirectoryLoad ReadDirectory(std::string_view text, std::string_view fileName) {
  static const char* const kHeader[] = {"extension", "name", "department"};
  CsvReader reader(text);
  CsvRecord record;
  // False means a fault or no record at all, hence the two messages. A text of nothing but empty
  // lines counts as a missing header.
  if (!reader.Next(record)) {
    if (reader.fault() != nullptr) return Refused(fileName, reader.faultAt(), reader.fault());
    return Refused(fileName, reader.position(), "the header row is missing");
  }
  // Names are compared before the count is checked, so "extension,dept" is reported as a wrong
  // column 2 and not as a missing field. The match is exact, case included.
  for (std::size_t i = 0; i < record.fields.size() && i < 3; ++i) {
    if (record.fields[i].text != kHeader[i]) {
      return Refused(fileName, PositionOf(record.fields[i]),
                     "column " + std::to_string(i + 1) + " of the header must be " + kHeader[i]);
    }
  }
  if (std::optional<TextPosition> at = ColumnCountFault(record)) return Refused(fileName, *at, CountText(record));
  std::vector<DirectoryEntry> entries;
  std::map<std::string, int> seen;  // extension -> its line
  while (reader.Next(record)) {
    // Must come before the three references below, which index the fields without a check of their
    // own.
    if (std::optional<TextPosition> at = ColumnCountFault(record)) return Refused(fileName, *at, CountText(record));
    const CsvField& extension = record.fields[0];
    const CsvField& name = record.fields[1];
    const CsvField& department = record.fields[2];
    if (!IsExtensionText(extension.text)) {
      return Refused(fileName, PositionOf(extension), "extension: digits, * and #, at least one");
    }
    if (name.text.empty()) return Refused(fileName, PositionOf(name), "name: empty");
    if (const char* fault = NameTextFault(name.text)) {
      return Refused(fileName, PositionOf(name), std::string("name: ") + fault);
    }
    // The department gets no test for emptiness, unlike the name, and NameTextFault accepts an
    // empty text.
    if (const char* fault = NameTextFault(department.text)) {
      return Refused(fileName, PositionOf(department), std::string("department: ") + fault);
    }
    // emplace leaves an existing entry alone, so `where` gives the line of the first use. This
    // keeps the extensions distinct, as Directory requires.
    const auto [where, added] = seen.emplace(extension.text, record.line);
    if (!added) {
      return Refused(fileName, PositionOf(extension),
                     "extension " + extension.text + " already on line " + std::to_string(where->second));
    }
    entries.push_back({extension.text, name.text, department.text});
  }
  // The loop also ends on a CSV fault; without this test, the entries before it would pass for the
  // whole file. A header alone gives an empty directory.
  if (reader.fault() != nullptr) return Refused(fileName, reader.faultAt(), reader.fault());
  DirectoryLoad load;
  load.directory.emplace(std::move(entries));
  return load;
}

DirectoryLoad ReadDirectoryFile(const std::string& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) {
    DirectoryLoad load;
    load.error = path + ": cannot read: " + std::strerror(errno);
    return load;
  }
  return ReadDirectory(bytes, path);
}

}  // namespace smdr::host::accounting
