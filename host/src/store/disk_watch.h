// What another thread (the alerts') may see of the disk a live collector
// writes to: whether a write was refused because the disk is full, which
// file's disk, and since when; cleared once the database takes writes again.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace smdr::host {

class DiskWatch {
 public:
  struct State {
    bool full = false;
    std::string path;  // the file whose disk is full
    int64_t sinceMs = 0;  // wall clock
  };
  // The first of an outage is kept: its path and time stay until Room.
  void Full(const std::string& path, int64_t nowMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.full) return;
    state_ = {true, path, nowMs};
  }
  void Room() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.full = false;
  }
  State Read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace smdr::host
