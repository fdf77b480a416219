// What another thread may see of a network source's link: whether a PBX is
// connected (and logged in) since when, and whether it refuses the login.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

namespace smdr::host {

// What the link has shown of the PBX's answer to the login: nothing yet
// this run, a refusal (sessions in a row that end at once, without a call),
// or an acceptance (a call came in a session, or a session lasted).
enum class LoginVerdict { kUnknown, kRefused, kAccepted };

struct LinkWatch {
  std::atomic<bool> up{false};
  std::atomic<int64_t> changedAtMs{0};  // wall clock; 0: since the run began
  std::atomic<LoginVerdict> login{LoginVerdict::kUnknown};

  void Note(bool nowUp, int64_t atMs) {
    if (up.load() == nowUp && changedAtMs.load() != 0) return;
    up.store(nowUp);
    changedAtMs.store(atMs);
  }
};

// Milliseconds since 1970, for the watch's times.
inline int64_t LinkWatchNowMs() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace smdr::host
