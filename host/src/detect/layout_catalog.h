// Every layout smdr-host can read: the first module's nine, then each
// shipped description (layouts/NAME.toml), and which module reads each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "detect/detector.h"

namespace smdr::host {

enum class LayoutModule { kFirst, kDescribed };

struct CatalogLayout {
  std::string name;   // the --layout name: "VER 2", or a description's name
  std::string title;  // one line for `smdr-host layouts`
  LayoutModule module = LayoutModule::kFirst;
  std::string path;   // a description's file; empty for the first module's
};

struct LayoutCatalog {
  std::string directory;  // where the shipped descriptions were looked for
  std::vector<CatalogLayout> layouts;  // the first module's nine, then the descriptions by name
  // Shipped descriptions refused, each "FILE:LINE: what is wrong".
  std::vector<std::string> problems;
};

// Where the shipped descriptions are: installed beside smdr-host
// (bin/../share/smdr-host/layouts), else the checkout smdr-host was built
// from (<source>/layouts).
std::string DefaultLayoutsDirectory();

// The nine, then every readable *.toml of `directory` (the default when
// empty). A directory that does not exist holds no description.
LayoutCatalog ReadLayoutCatalog(const std::string& directory = "");

// A layout by its name: the first module's in any letter case, a
// description's exactly or in any letter case; null when there is none.
const CatalogLayout* FindLayout(const LayoutCatalog& catalog, std::string_view name);

// What a detection chooses among: the first module's nine, read by `first`,
// then each description of the catalog, read by `described` (none when it
// is null).
std::vector<DetectCandidate> DetectCandidatesOf(const LayoutCatalog& catalog, RunEntry first, RunEntry described);

}  // namespace smdr::host
