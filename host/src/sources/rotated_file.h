// Where a followed file went when it was rotated while no run was reading
// it: a file beside it whose name is its own followed by '.' or '-'
// (NAME.1, NAME.2, NAME-20260105), or one a pattern of the user's names,
// that is the very file by its identity (file_identity.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace smdr::host {

// The patterns looked at for `path`, as glob(3) takes them: the two beside
// it, then `extra` as given.
std::vector<std::string> RotatedNamePatterns(const std::string& path, const std::vector<std::string>& extra);

// The first regular file of the patterns that is the file of `identity`;
// nullopt when none is.
std::optional<std::string> FindRotatedFile(const std::vector<std::string>& patterns, const std::string& identity);

}  // namespace smdr::host
