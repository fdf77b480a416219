/*
 * Compares an environment variable with the role of the calling thread and, on a match, reports to
 * stderr and blocks for good.
 */
#include "health/test_hang.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace smdr::host::health {

// The hook's names are the thread's role, as a test says it.
static const char* HookName(Beat beat) {
  switch (beat) {
    case Beat::kReading:
      return "reader";
    case Beat::kWriting:
      return "writer";
    case Beat::kForwarding:
      return "forwarder";
    case Beat::kDelivery:
      return "delivery";
  }
  return "";
}

void HangHereIfTested(Beat beat) {
  static const char* const hook = getenv("SMDR_TEST_HANG");
  if (hook == nullptr || strcmp(hook, HookName(beat)) != 0) return;
  fprintf(stderr, "smdr-host: test hook: the %s thread hangs here\n", BeatName(beat));
  fflush(stderr);
  // pause() returns after a signal handler has run, so the loop puts the thread back to sleep.
  for (;;) pause();
}

}  // namespace smdr::host::health
