/*
 * Builds glob patterns for the names a rotated file may carry, then walks their matches until a
 * regular file with the wanted identity turns up. The name only narrows the search; the identity
 * decides.
 */
#include "sources/rotated_file.h"

#include <glob.h>
#include <sys/stat.h>

#include "sources/file_identity.h"

namespace smdr::host {

// The path as a pattern that matches only itself.
static std::string GlobEscaped(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    // A path such as log[1] becomes log\[1\], so glob takes the brackets literally and not as a
    // set of characters.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::vector<std::string> RotatedNamePatterns(const std::string& path, const std::vector<std::string>& extra) {
  std::vector<std::string> patterns{GlobEscaped(path) + ".*", GlobEscaped(path) + "-*"};
  patterns.insert(patterns.end(), extra.begin(), extra.end());
  return patterns;
}

static bool IsRegularFile(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> FindRotatedFile(const std::vector<std::string>& patterns, const std::string& identity) {
  for (const std::string& pattern : patterns) {
    glob_t found = {};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
      for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string candidate = found.gl_pathv[i];
        // The type is checked first, so FileIdentityAt is asked about regular files only.
        if (!IsRegularFile(candidate) || !SameFile(identity, FileIdentityAt(candidate))) continue;
        // The candidate is a copy, so it outlives the list freed here.
        globfree(&found);
        return candidate;
      }
    }
    globfree(&found);
  }
  return std::nullopt;
}

}  // namespace smdr::host
