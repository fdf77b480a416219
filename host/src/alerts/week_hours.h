// Hours of the week such as "Mon-Fri 07:00-19:00", in the PBX's own time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smdr::host::alerts {

class WeekHours {
 public:
  // "DAYS HH:MM-HH:MM" with DAYS one day (Mon), a range (Mon-Fri) or a list
  // of both (Mon-Wed,Fri); the end is exclusive and may be 24:00. Several
  // such parts separated by ";" add up. Empty with `fault` set otherwise.
  static std::optional<WeekHours> Parse(std::string_view text, std::string& fault);
  // Every hour of the week.
  static WeekHours Always();
  // `weekday` 0 for Monday to 6 for Sunday, `minute` of the day 0-1439.
  bool Contains(int weekday, int minute) const;

 private:
  // One bit per minute of the week.
  std::string minutes_ = std::string(7 * 24 * 60, '\0');
};

}  // namespace smdr::host::alerts
