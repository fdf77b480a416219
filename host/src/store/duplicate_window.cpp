#include "store/duplicate_window.h"

namespace smdr::host {

static void AppendField(std::string& key, std::string_view field) {
  key += field;
  key += '\x1f';
}

uint32_t DuplicateWindow::NextOccurrence(std::string_view rejectedLine) {
  key_.assign("\x1e");
  key_ += rejectedLine;
  return Count();
}

uint32_t DuplicateWindow::NextOccurrence(const CallRow& row) {
  // The site is the same for every row of one store.
  key_.clear();
  AppendField(key_, row.callStart);
  AppendField(key_, row.extension);
  AppendField(key_, row.dialedNumber);
  AppendField(key_, std::to_string(row.durationSeconds));
  AppendField(key_, std::to_string(row.pulses));
  AppendField(key_, std::to_string(row.callKind));
  return Count();
}

uint32_t DuplicateWindow::Count() {
  const auto [entry, inserted] = seen_.try_emplace(key_, 0);
  if (inserted) {
    order_.push_back(key_);
    if (order_.size() > kDuplicateWindowCalls) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
  }
  return ++entry->second;
}

void DuplicateWindow::Clear() {
  seen_.clear();
  order_.clear();
}

}  // namespace smdr::host
