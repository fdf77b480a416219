// `smdr-host layouts`: every layout smdr-host reads, the first module's nine
// and every shipped description, each with one line of what it is.
#include <cstdio>
#include <memory>

#include "commands/command.h"
#include "detect/layout_catalog.h"
#include "session/exit_status.h"
#include "store/text_escape.h"

namespace smdr::host {

struct LayoutsRequest {
  std::string directory;
};

// Prints the table on standard output and the descriptions that could not be used on standard
// error. A bad description does not stop the listing; it only turns the exit status into
// kExitRunFailed.
static int ListLayouts(const LayoutsRequest& request) {
  const LayoutCatalog catalog = ReadLayoutCatalog(request.directory);
  // 6 is the length of the heading "layout"; a longer name widens the column for every row.
  size_t width = 6;
  for (const CatalogLayout& layout : catalog.layouts) width = std::max(width, layout.name.size());
  std::printf("%-*s  %s\n", static_cast<int>(width), "layout", "what it reads");
  bool described = false;
  for (const CatalogLayout& layout : catalog.layouts) {
    // Sets the described layouts apart with one blank line, which works as long as the catalog
    // lists them after the first module's.
    if (layout.module == LayoutModule::kDescribed && !described) {
      described = true;
      std::printf("\n");
    }
    // AppendEscapedUtf8 adds to its target, so each row needs a fresh string.
    std::string title;
    AppendEscapedUtf8(title, layout.title);
    std::printf("%-*s  %s\n", static_cast<int>(width), layout.name.c_str(), title.c_str());
  }
  std::string directory;
  AppendEscapedUtf8(directory, catalog.directory);
  // The catalog must contain the first module's nine: 14 entries give 5 described ones, but the
  // subtraction is unsigned and would wrap below 9.
  std::printf("\nthe first module's %zu layouts; %zu described in %s\n", static_cast<size_t>(9),
              catalog.layouts.size() - 9, directory.c_str());
  for (const std::string& problem : catalog.problems) {
    std::string text;
    AppendEscapedUtf8(text, problem);
    std::fprintf(stderr, "smdr-host: a layout description is left out: %s\n", text.c_str());
  }
  return catalog.problems.empty() ? kExitClean : kExitRunFailed;
}

void AddLayoutsCommand(CLI::App& app, CommandAction& action) {
  auto request = std::make_shared<LayoutsRequest>();
  CLI::App* command = app.add_subcommand(
      "layouts", "every layout --layout takes: the first module's nine, then every shipped layout description");
  command->add_option("--layouts-dir", request->directory,
                      "where the shipped layout descriptions are, default the share/smdr-host/layouts installed "
                      "beside smdr-host (or the checkout's layouts/)");
  command->footer(
      "A layout of your own: write a description (see smdr-host layout check --help) and give it with\n"
      "--layout-file FILE.\n\n"
      "Exit status: 0 every description was read, 1 one or more were left out (each named on standard\n"
      "error with its FILE:LINE and what is wrong), 2 wrong command line.\n");
  // The request is shared with the option bindings, so it is filled by the time the action runs.
  command->callback([request, &action] { action = [request] { return ListLayouts(*request); }; });
}

}  // namespace smdr::host
