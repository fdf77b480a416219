// The extension directory: CSV with the header extension,name,department.
// Refused whole on the first fault, as FILE:LINE:COLUMN, like a tariff.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smdr::host::accounting {

struct DirectoryEntry {
  std::string extension;
  std::string name;
  std::string department;  // may be empty
};

class Directory {
 public:
  Directory() = default;
  // Entries with distinct extensions, in any order.
  explicit Directory(std::vector<DirectoryEntry> entries);

  const DirectoryEntry* Find(std::string_view extension) const;
  // By extension.
  const std::vector<DirectoryEntry>& entries() const { return entries_; }

 private:
  std::vector<DirectoryEntry> entries_;
};

struct DirectoryLoad {
  std::optional<Directory> directory;
  std::string error;  // "FILE:LINE:COLUMN: what" when refused
};

DirectoryLoad ReadDirectory(std::string_view text, std::string_view fileName);
DirectoryLoad ReadDirectoryFile(const std::string& path);

}  // namespace smdr::host::accounting
