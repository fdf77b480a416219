/*
 * Fits a collecting run's options into the module's two text settings and refuses, through error,
 * an option text longer than kLongestSetting. The first text is the layout's name or a
 * description's path; the second depends on the source: the PBX password for kConnect, the leading
 * zeros to strip for the others.
 */
#include "collect/settings.h"

#include <cstdio>

#include "session/password.h"

namespace smdr::host {

bool ReadSettings(const CollectOptions& options, SessionSettings& settings, std::string& error) {
  if (options.layout.size() > kLongestSetting) {
    error = "--layout is " + std::to_string(options.layout.size()) + " characters long; the module takes at most " +
            std::to_string(kLongestSetting);
    return false;
  }
  settings.version = options.layout;
  if (!options.descriptionPath.empty()) {
    if (options.descriptionPath.size() > kLongestSetting) {
      error = "the description's path " + options.descriptionPath + " is " +
              std::to_string(options.descriptionPath.size()) + " bytes long; the module takes at most " +
              std::to_string(kLongestSetting);
      return false;
    }
    // The path takes the place of the layout's name set above; described records which of the two
    // version holds.
    settings.version = options.descriptionPath;
    settings.described = true;
  }
  if (options.source != SourceKind::kConnect) {
    if (options.zeroStrip.size() > kLongestSetting) {
      error = "--zero-strip is longer than " + std::to_string(kLongestSetting) + " characters";
      return false;
    }
    settings.parameter = options.zeroStrip;
    return true;
  }
  std::string warning;
  if (!ReadPbxPassword(options.passwordFile, settings.parameter, warning, error)) return false;
  if (!warning.empty()) fprintf(stderr, "smdr-host: warning: %s\n", warning.c_str());
  return true;
}
}  // namespace smdr::host
