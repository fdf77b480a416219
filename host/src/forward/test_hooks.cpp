/*
 * Counts central commits and reconcile steps for the whole process and, at the one an environment
 * variable names, holds the calling thread for good after a line on stderr.
 */
#include "forward/test_hooks.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace smdr::host {

void AfterCentralCommit() {
  static std::atomic<uint64_t> commits{0};
  static const char* const hook = getenv("SMDR_TEST_HOOK_PAUSE_AFTER_CENTRAL_COMMIT");
  const uint64_t commit = ++commits;
  // strtoull gives 0 for text that is no number, and the count starts at 1, so such a value never
  // pauses.
  if (hook == nullptr || strtoull(hook, nullptr, 10) != commit) return;
  fprintf(stderr, "smdr-host: test hook: paused after central commit %llu\n",
          static_cast<unsigned long long>(commit));
  fflush(stderr);
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}

void ReconcileStep(const char* where) {
  static std::atomic<uint64_t> steps{0};
  static const char* const hook = getenv("SMDR_TEST_HOOK_PAUSE_IN_RECONCILE");
  const uint64_t step = ++steps;
  if (hook == nullptr || strtoull(hook, nullptr, 10) != step) return;
  fprintf(stderr, "smdr-host: test hook: paused in the reconcile at step %llu (%s)\n",
          static_cast<unsigned long long>(step), where);
  fflush(stderr);
  for (;;) pause();
}

}  // namespace smdr::host
