// The exit statuses of smdr-host, as documented in --help.
#pragma once

namespace smdr::host {

inline constexpr int kExitClean = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitModule = 3;
inline constexpr int kExitSource = 4;
// What a filter killed by SIGPIPE reports: standard output's reader has gone.
inline constexpr int kExitReaderGone = 141;

}  // namespace smdr::host
