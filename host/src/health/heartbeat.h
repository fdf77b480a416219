// A heartbeat per thread of a collecting run, so that the watchdog can tell
// a thread that is waiting by design (for the PBX, between forwarding
// passes, for the next alert) from one stuck inside a step. A thread stamps
// its heartbeat when it finishes a step and while it waits by design; one
// that has been inside a step for longer than the watchdog's bound has
// stopped making progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace smdr::host::health {

// The threads the watchdog watches. The store's writes run on the reading
// thread for live sources, and on a writer thread of their own for a file
// imported into the database alone; the store's heartbeat is the writing one
// either way, busy only while a write is under way.
enum class Beat { kReading, kWriting, kForwarding, kDelivery };
inline constexpr int kBeats = 4;
// "reading", "writing", "forwarding", "delivery".
const char* BeatName(Beat beat);

class Heartbeat {
 public:
  // Progress: a step has been finished now.
  void Stamp();
  // Whether it has been inside one step, neither finishing one nor waiting
  // by design, for longer than `boundMs`; how long, when it has.
  std::optional<int64_t> StuckFor(int64_t nowMs, int64_t boundMs) const;

  // Only the scopes below change these.
  std::atomic<int> users{0};    // threads or steps on it now
  std::atomic<int> waiting{0};  // of them, waiting by design
  std::atomic<int64_t> stampMs{0};
};

Heartbeat& HeartbeatOf(Beat beat);

// The thread that makes this object runs on `beat` until it is destroyed:
// its waits by design (WaitingByDesign) and its progress (Progress) stamp
// that heartbeat.
class ThreadBeat {
 public:
  explicit ThreadBeat(Beat beat);
  ~ThreadBeat();
  ThreadBeat(const ThreadBeat&) = delete;
  ThreadBeat& operator=(const ThreadBeat&) = delete;

 private:
  Heartbeat* previous_;
  Heartbeat& heart_;
};

// One step on `beat` for as long as it lives (a write of the store):
// outside it the heartbeat is idle by design, and the thread's own
// heartbeat waits for it meanwhile.
class Step {
 public:
  explicit Step(Beat beat);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  Heartbeat& heart_;
  Heartbeat* thread_;
};

// The calling thread waits by design while this lives (a poll for the
// PBX's bytes, a pause between passes); nothing when the thread has no
// heartbeat.
class WaitingByDesign {
 public:
  WaitingByDesign();
  ~WaitingByDesign();
  WaitingByDesign(const WaitingByDesign&) = delete;
  WaitingByDesign& operator=(const WaitingByDesign&) = delete;

 private:
  Heartbeat* heart_;
};

// The calling thread has finished a step (a chunk of input, a batch).
void Progress();

// Milliseconds of the monotonic clock the heartbeats are stamped with.
int64_t MonotonicNowMs();

}  // namespace smdr::host::health
