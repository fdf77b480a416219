#include "health/heartbeat.h"

#include <time.h>

namespace smdr::host::health {

static thread_local Heartbeat* threadHeart = nullptr;

const char* BeatName(Beat beat) {
  switch (beat) {
    case Beat::kReading:
      return "reading";
    case Beat::kWriting:
      return "writing";
    case Beat::kForwarding:
      return "forwarding";
    case Beat::kDelivery:
      return "delivery";
  }
  return "?";
}

int64_t MonotonicNowMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void Heartbeat::Stamp() { stampMs.store(MonotonicNowMs(), std::memory_order_relaxed); }

std::optional<int64_t> Heartbeat::StuckFor(int64_t nowMs, int64_t boundMs) const {
  if (users.load() == 0 || waiting.load() > 0) return std::nullopt;
  const int64_t inStep = nowMs - stampMs.load(std::memory_order_relaxed);
  if (inStep <= boundMs) return std::nullopt;
  return inStep;
}

Heartbeat& HeartbeatOf(Beat beat) {
  static Heartbeat hearts[kBeats];
  return hearts[static_cast<int>(beat)];
}

ThreadBeat::ThreadBeat(Beat beat) : previous_(threadHeart), heart_(HeartbeatOf(beat)) {
  heart_.Stamp();
  heart_.users.fetch_add(1);
  threadHeart = &heart_;
}

ThreadBeat::~ThreadBeat() {
  heart_.users.fetch_sub(1);
  threadHeart = previous_;
}

// The thread's own heartbeat (the reading one, for a live source's write)
// waits for the step meanwhile: the step's heartbeat says whether it
// progresses, and a hung write is named as the writing.
Step::Step(Beat beat) : heart_(HeartbeatOf(beat)), thread_(threadHeart == &heart_ ? nullptr : threadHeart) {
  heart_.Stamp();
  heart_.users.fetch_add(1);
  if (thread_ != nullptr) thread_->waiting.fetch_add(1);
}

Step::~Step() {
  if (thread_ != nullptr) {
    thread_->Stamp();
    thread_->waiting.fetch_sub(1);
  }
  heart_.Stamp();
  heart_.users.fetch_sub(1);
}

WaitingByDesign::WaitingByDesign() : heart_(threadHeart) {
  if (heart_ != nullptr) heart_->waiting.fetch_add(1);
}

WaitingByDesign::~WaitingByDesign() {
  if (heart_ == nullptr) return;
  // The wait is over: the step that follows starts now.
  heart_->Stamp();
  heart_->waiting.fetch_sub(1);
}

void Progress() {
  if (threadHeart != nullptr) threadHeart->Stamp();
}

}  // namespace smdr::host::health
