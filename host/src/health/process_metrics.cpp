/*
 * Registers the process's own figures, read from /proc and the system's limits at each collect.
 * Clock ticks, page size and boot time are read once, at registration, and captured by the
 * callbacks. Each metric taken from the stat file parses it anew, so the figures of one scrape may
 * lie a moment apart. When a source cannot be read, its sample is left out.
 */
#include "health/process_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace smdr::host::health {

// The fields of /proc/self/stat after the command's name, which may hold
// blanks and parentheses itself.
static std::optional<std::vector<std::string>> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis ends the name: in "7 (a) b) S 1" the fields start at S, where the first
  // parenthesis would have given "b)".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // The third field after the name is field 3 of proc(5): state is fields[0].
  if (fields.size() < 22) return std::nullopt;
  return fields;
}

// proc(5)'s field number N (1-based, the pid being 1) in StatFields().
static double StatField(const std::vector<std::string>& fields, int number) {
  // Number 4 is index 1 and number 24 is index 21, the last one that the minimum of 22 fields
  // covers. Number 3 is the state, a letter on which stod throws, so `number` must lie from 4 to
  // 24.
  return std::stod(fields[static_cast<size_t>(number - 3)]);
}

static std::optional<double> OpenFds() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(folder)) {
    // Skips the entries "." and ".."; the others are named by descriptor number.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(folder);
  // The folder's own descriptor, open while it was read, is no descriptor
  // of the collector's.
  return count - 1;
}

void AddProcessMetrics(MetricRegistry& registry) {
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));
  registry.Add(MetricKind::kGauge, "process_resident_memory_bytes", "Resident memory size in bytes.", {},
               [pageBytes]() -> std::optional<double> {
                 const auto fields = StatFields();
                 if (!fields) return std::nullopt;
                 // Field 24 counts pages: 250 pages of 4096 bytes give 1024000.
                 return StatField(*fields, 24) * pageBytes;
               });
  registry.Add(MetricKind::kGauge, "process_virtual_memory_bytes", "Virtual memory size in bytes.", {},
               []() -> std::optional<double> {
                 const auto fields = StatFields();
                 if (!fields) return std::nullopt;
                 // Field 23 is in bytes already and needs no page size.
                 return StatField(*fields, 23);
               });
  registry.Add(MetricKind::kCounter, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
               {}, [ticks]() -> std::optional<double> {
                 const auto fields = StatFields();
                 if (!fields) return std::nullopt;
                 // User plus system time, both in ticks: 150 and 50 at 100 ticks a second make 2
                 // seconds.
                 return (StatField(*fields, 14) + StatField(*fields, 15)) / ticks;
               });
  registry.Add(MetricKind::kGauge, "process_threads", "Number of threads of the process.", {},
               []() -> std::optional<double> {
                 const auto fields = StatFields();
                 if (!fields) return std::nullopt;
                 return StatField(*fields, 20);
               });
  registry.Add(MetricKind::kGauge, "process_open_fds", "Number of open file descriptors.", {}, OpenFds);
  registry.Add(MetricKind::kGauge, "process_max_fds", "Maximum number of open file descriptors.", {},
               []() -> std::optional<double> {
                 rlimit limit = {};
                 if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
                 // The soft limit is the one at which opening a descriptor fails. It can change
                 // while the process runs, so it is asked for each time.
                 return static_cast<double>(limit.rlim_cur);
               });
  // The start, in seconds since 1970: the boot time plus the start in ticks.
  double bootS = 0;
  {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("btime ", 0) == 0) bootS = std::stod(line.substr(6));
    }
  }
  registry.Add(MetricKind::kGauge, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
               {}, [bootS, ticks]() -> std::optional<double> {
                 const auto fields = StatFields();
                 if (!fields || bootS == 0) return std::nullopt;
                 // A boot at 1000000 and a start 5000 ticks later, at 100 a second, give 1000050.
                 return bootS + StatField(*fields, 22) / ticks;
               });
}

}  // namespace smdr::host::health
