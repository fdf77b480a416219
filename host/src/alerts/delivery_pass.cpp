/*
 * Sends pending outbox rows to their channels, either every due one in batches (DeliverDue) or a
 * single named one (DeliverOne), both through Attempt. Both begin by writing the marks still owed
 * in accepted_, and IsAccepted then holds back any delivery whose mark fails again. A refusal
 * postpones the channel's other deliveries, so a dead server costs one attempt instead of one per
 * alert. The members have no lock, so one thread at a time may use a pass.
 */
#include "alerts/delivery_pass.h"

#include <algorithm>

#include "health/heartbeat.h"
#include "health/test_hang.h"
#include "session/log_sink.h"

namespace smdr::host::alerts {

// Each row carries its attachment, so this also bounds how many of those are in memory at once.
inline constexpr int kBatch = 100;
// A run that took an attempt and died leaves it to the others this long
// after the attempt's own bound.
inline constexpr int64_t kTakenMarginMs = 15000;
// How often the deliveries of channels no file of this run names are
// looked at for their lifetime's end.
inline constexpr int64_t kUnnamedCheckMs = 60000;

// `config` is kept by reference and must outlive the pass. The channel names are copied once,
// here, and the outbox queries are limited by that copy.
DeliveryPass::DeliveryPass(const AlertConfig& config, sqlite3* db, const std::atomic<int64_t>* endByMs)
    : config_(config), db_(db), limit_{endByMs} {
  for (const Channel& channel : config.channels) channels_.push_back(channel.name);
}

// Only a repeat of the last error is dropped: A, A, B, A gives three lines.
void DeliveryPass::LogOnce(const std::string& error) {
  if (error != lastError_) Log().Host(LogLevel::kError, "alerts: " + error);
  lastError_ = error;
}

// The qualifier is needed: inside the class the member's name hides the free function.
std::optional<int64_t> DeliveryPass::NextDueMs() const { return alerts::NextDueMs(db_, channels_); }

// Alert and channel together identify a delivery, as in the outbox's own updates.
bool DeliveryPass::IsAccepted(const DueDelivery& delivery) const {
  return std::any_of(accepted_.begin(), accepted_.end(), [&delivery](const DueDelivery& accepted) {
    return accepted.alert == delivery.alert && accepted.channel == delivery.channel;
  });
}

bool DeliveryPass::SettleAccepted() {
  while (!accepted_.empty()) {
    std::string error;
    // Each try waits out the busy timeout: the first failure ends the round.
    if (!MarkSent(db_, accepted_.front(), error)) {
      LogOnce(error);
      return false;
    }
    Log().Host(LogLevel::kInfo, "alert " + accepted_.front().uid + " to " + accepted_.front().channel +
                                    " is marked sent now");
    // Dropped only once the mark is written; until then the entry is what prevents a second
    // sending.
    accepted_.erase(accepted_.begin());
  }
  return true;
}

void DeliveryPass::GiveUpUnnamed() {
  const int64_t now = WallNowMs();
  // Starting from 0, the first pass checks at once. The time is noted before the work, so a failed
  // check also waits its minute.
  if (now - unnamedCheckedMs_ < kUnnamedCheckMs) return;
  unnamedCheckedMs_ = now;
  std::vector<ExpiredDelivery> expired;
  std::string error;
  if (!alerts::GiveUpUnnamed(db_, now, channels_, expired, error)) LogOnce(error);
  for (const ExpiredDelivery& delivery : expired) {
    Log().Host(LogLevel::kError, "alert " + delivery.uid + " (" + std::string(LoggedSubject(delivery.subject)) + ") could not be delivered to " +
                                     delivery.channel + " and is given up: its lifetime ended while no run that "
                                     "names that channel was delivering (" + config_.path + " does not)");
  }
}

DeliveryPass::Outcome DeliveryPass::Attempt(const DueDelivery& delivery, int64_t& nextMs) {
  const Channel* channel = config_.FindChannel(delivery.channel);
  if (channel == nullptr) return Outcome::kNotTaken;
  const int64_t takenAt = WallNowMs();
  bool taken = false;
  std::string error;
  // The claim moves the row's next attempt past the longest this one can take. Nothing has to
  // release it: if the process dies, the row is still pending and falls due again by itself.
  if (!ClaimDelivery(db_, delivery, takenAt, takenAt + AttemptBoundMs(*channel) + kTakenMarginMs, taken, error)) {
    LogOnce(error);
    return Outcome::kNotTaken;
  }
  if (!taken) return Outcome::kNotTaken;
  const OutgoingMessage message{delivery.uid,       delivery.text.subject,   delivery.text.body,
                                delivery.text.json, delivery.attachmentName, delivery.attachment};
  // A manager's own report goes to that manager alone, through the channel's server.
  Channel addressed = *channel;
  if (!delivery.recipient.empty()) addressed.to = {delivery.recipient};
  health::HangHereIfTested(health::Beat::kDelivery);
  const SendResult result = Send(addressed, message, limit_);
  if (onAttempt_) onAttempt_(delivery.channel, result.accepted);
  health::Progress();
  if (result.accepted) {
    Log().Host(LogLevel::kDetail, "alert " + delivery.uid + " delivered to " + delivery.channel);
    if (!MarkSent(db_, delivery, error)) {
      Log().Host(LogLevel::kError, "alerts: " + error + "; it is marked again before anything else is sent, and " +
                                       "not sent again");
      accepted_.push_back(delivery);
    }
    return Outcome::kDelivered;
  }
  const int64_t now = WallNowMs();
  // The loaded count excludes this attempt, and claiming does not change it; the table adds the
  // same 1 when the result is marked.
  const int64_t attempts = delivery.attempts + 1;
  nextMs = now + RetryPauseMs(attempts);
  // Given up now rather than at the expiry, since no further attempt would fit. With 3 s of
  // lifetime left, a third failure (pause 4 s) ends it, a second (pause 2 s) does not.
  const bool giveUp = nextMs > delivery.expiresMs;
  // If this write fails, the row stays pending under its claim and comes up again after that ends.
  if (!MarkAttemptFailed(db_, delivery, result.error, giveUp, nextMs, error)) LogOnce(error);
  if (giveUp) {
    Log().Host(LogLevel::kError, "alert " + delivery.uid + " (" + std::string(LoggedSubject(delivery.text.subject)) + ") could not be delivered to " +
                                     delivery.channel + " and is given up: " + result.error);
    return Outcome::kGivenUp;
  }
  Log().Host(attempts == 1 ? LogLevel::kWarning : LogLevel::kDetail,
             "alert " + delivery.uid + " not delivered to " + delivery.channel + " (attempt " +
                 std::to_string(attempts) + "): " + result.error + "; next attempt in " +
                 std::to_string(RetryPauseMs(attempts) / 1000) + " s");
  return Outcome::kRefused;
}

bool DeliveryPass::DeliverDue(int64_t deadlineMs, const std::function<bool()>& stopNow, Tally& tally) {
  SettleAccepted();
  GiveUpUnnamed();
  std::vector<std::string> failedChannels;
  for (;;) {
    std::vector<DueDelivery> due;
    std::string error;
    if (!LoadDueDeliveries(db_, WallNowMs(), kBatch, channels_, due, error)) {
      LogOnce(error);
      return false;
    }
    bool attempted = false;
    for (const DueDelivery& delivery : due) {
      // Checked before each attempt, not during one. Stopping here is still true, because the
      // outbox could be read.
      if (WallNowMs() >= deadlineMs || (stopNow && stopNow())) return true;
      if (IsAccepted(delivery)) continue;
      // PostponeChannel changes the table only; this batch was loaded earlier and may still hold
      // rows of that channel.
      if (std::find(failedChannels.begin(), failedChannels.end(), delivery.channel) != failedChannels.end()) continue;
      int64_t nextMs = 0;
      switch (Attempt(delivery, nextMs)) {
        case Outcome::kDelivered:
          ++tally.delivered;
          break;
        case Outcome::kGivenUp:
          ++tally.givenUp;
          break;
        case Outcome::kRefused: {
          ++tally.refused;
          // The channel's other deliveries wait as long as this one.
          failedChannels.push_back(delivery.channel);
          if (!PostponeChannel(db_, delivery.channel, nextMs, error)) LogOnce(error);
          break;
        }
        // Skips `attempted = true` below, so that a batch in which nothing was taken can end the
        // loop.
        case Outcome::kNotTaken:
          continue;
      }
      attempted = true;
    }
    // A short batch was the last one. A full batch without an attempt must end the round too: the
    // same 100 rows could be loaded again without end.
    if (due.size() < static_cast<size_t>(kBatch) || !attempted) return true;
  }
}

DeliveryPass::Outcome DeliveryPass::DeliverOne(int64_t alert, const std::string& channel) {
  SettleAccepted();
  std::optional<DueDelivery> due;
  std::string error;
  if (!LoadDueDelivery(db_, alert, channel, WallNowMs(), due, error)) {
    LogOnce(error);
    return Outcome::kNotTaken;
  }
  if (!due) return Outcome::kNotTaken;
  // Accepted earlier with its mark still unwritten: reported as delivered without sending.
  if (IsAccepted(*due)) return Outcome::kDelivered;
  int64_t nextMs = 0;
  return Attempt(*due, nextMs);
}

}  // namespace smdr::host::alerts
