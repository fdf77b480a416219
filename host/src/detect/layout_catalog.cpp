/*
 * Builds one list of layouts from the first module's fixed names and the .toml descriptions in a
 * directory. ReadLayoutCatalog fills it, and the other functions turn it into detection candidates
 * or look up a name in it. A description that fails to load or repeats another's name goes to the
 * problems, and reading continues.
 */
#include "detect/layout_catalog.h"

#include <algorithm>
#include <filesystem>

#include "description/description_reader.h"
#include "detect/layout_names.h"

namespace smdr::host {

namespace fs = std::filesystem;

// What a call line of each of the first module's layouts holds, in order.
static const char* TitleOfFirstModuleLayout(std::string_view name) {
  if (name == "VER 1") return "DD/MM/YY, 24-hour start, three skipped fields, extension, number, duration, pulses";
  if (name == "VER 2") return "DD/MM/YY, start (12- or 24-hour), line, extension after its letter, trunk, number, "
                              "duration, pulses";
  if (name == "VER 21") return "as VER 2, the date month first (MM/DD/YY)";
  if (name == "VER 3") return "DD/MM/YY, start, extension, trunk, number (no incoming calls), duration, pulses of "
                              "five digits";
  if (name == "VER 4") return "as VER 3, the date month first (MM/DD/YY), pulses of up to five digits";
  if (name == "VER 5") return "as VER 1, the date month first (MM/DD/YY)";
  if (name == "VER A") return "DD/MM/YY, start, extension, trunk, number (no incoming calls), ring time, duration";
  if (name == "VER B") return "DD/MM/YY, start, extension, trunk, number (no incoming calls), duration, no pulses";
  if (name == "VER C") return "read as VER A";
  return "";
}

std::string DefaultLayoutsDirectory() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Going up twice from the executable gives the install prefix: /usr/bin/x leads to /usr. If
    // the link can't be read or that directory doesn't exist, the source tree's layouts serve
    // instead.
    const fs::path installed = exe.parent_path().parent_path() / SMDR_INSTALL_DATADIR / "smdr-host" / "layouts";
    if (fs::is_directory(installed, ec)) return installed.string();
  }
  return SMDR_SOURCE_LAYOUTS_DIR;
}

// ASCII letters only, whatever the locale; other bytes stay as they are.
static char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

static bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

LayoutCatalog ReadLayoutCatalog(const std::string& directory) {
  LayoutCatalog catalog;
  catalog.directory = directory.empty() ? DefaultLayoutsDirectory() : directory;
  for (const std::string_view name : kLayoutNames) {
    catalog.layouts.push_back({std::string(name), TitleOfFirstModuleLayout(name), LayoutModule::kFirst, ""});
  }
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error code, a directory that can't be opened ends the loop instead of throwing,
  // leaving the first module's layouts.
  for (fs::directory_iterator it(catalog.directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".toml") files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes the same file win each time two share a name:
  // a.toml is kept over b.toml.
  std::sort(files.begin(), files.end());
  std::vector<CatalogLayout> described;
  for (const fs::path& file : files) {
    const described::DescriptionLoad load = described::ReadDescriptionFile(file.string());
    if (!load.description) {
      catalog.problems.push_back(load.error);
      continue;
    }
    const std::string& name = load.description->name;
    const auto same = [&](const CatalogLayout& layout) { return layout.name == name; };
    if (std::any_of(described.begin(), described.end(), same)) {
      catalog.problems.push_back(file.string() + ":1: the name \"" + name + "\" is another description's already");
      continue;
    }
    described.push_back({name, load.description->title, LayoutModule::kDescribed, file.string()});
  }
  std::sort(described.begin(), described.end(),
            [](const CatalogLayout& a, const CatalogLayout& b) { return a.name < b.name; });
  catalog.layouts.insert(catalog.layouts.end(), described.begin(), described.end());
  return catalog;
}

std::vector<DetectCandidate> DetectCandidatesOf(const LayoutCatalog& catalog, RunEntry first, RunEntry described) {
  std::vector<DetectCandidate> candidates = FirstModuleCandidates(first);
  // Without the second module, its layouts can't be tried.
  if (described == nullptr) return candidates;
  for (const CatalogLayout& layout : catalog.layouts) {
    // The version setting is the file's path here, not the name. The true flag holds the reading
    // to the detector's stricter measures for descriptions.
    if (layout.module == LayoutModule::kDescribed) candidates.push_back({layout.name, described, layout.path, true});
  }
  return candidates;
}

// The exact pass covers the whole catalog first, so a name differing only in case can't hide an
// exact match; "ver 3" still finds "VER 3". The pointer is into the catalog and lasts only while
// its layouts are unchanged.
const CatalogLayout* FindLayout(const LayoutCatalog& catalog, std::string_view name) {
  for (const CatalogLayout& layout : catalog.layouts) {
    if (layout.name == name) return &layout;
  }
  for (const CatalogLayout& layout : catalog.layouts) {
    if (SameIgnoringCase(layout.name, name)) return &layout;
  }
  return nullptr;
}

}  // namespace smdr::host
