/*
 * Builds a fake PBX log line by line from a seeded random generator. AppendLine chooses between a
 * page header, noise and a call, and the chosen method writes its text and updates the shared
 * counts. The clock moves only when a call is built, and page headers print its current value.
 * Every random draw advances the same state, so adding, removing or reordering draws changes all
 * later output for a given seed.
 */
#include "call_stream.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace smdr::bench {

namespace {

struct LayoutTraits {
  Layout layout;
  const char* name;
  const char* versionSetting;
  bool monthFirst;  // the PBX prints MM/DD/YY
  bool twelveHour;  // the PBX prints 07:30PM
};

// LayoutFromText compares against the name without its first letter, so each name must start with
// one letter before its code. The first entry is also what TraitsOf falls back to.
constexpr LayoutTraits kTraits[] = {
    {Layout::kV1, "V1", "", false, false},       {Layout::kV2, "V2", "VER 2", false, true},
    {Layout::kV21, "V21", "VER 21", true, true}, {Layout::kV5, "V5", "VER 5", true, false},
    {Layout::kV3, "V3", "VER 3", false, false},  {Layout::kV4, "V4", "VER 4", true, true},
    {Layout::kVA, "VA", "VER A", false, false},  {Layout::kVB, "VB", "VER B", false, false},
};

}  // namespace

static const LayoutTraits& TraitsOf(Layout layout) {
  for (const LayoutTraits& traits : kTraits) {
    if (traits.layout == layout) return traits;
  }
  return kTraits[0];
}

static int DaysInMonth(int month, int year) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The year has two digits, so every fourth one counts as a leap year, 0 included.
  if (month == 2 && year % 4 == 0) return 29;
  return kDays[month - 1];
}

namespace {

// The values of one call line before the layout prints them.
struct Call {
  char date[16];
  char time[16];
  char extension[8];
  char trunk[8];
  char dialed[32];
  char duration[16];
  char ringTime[8];  // M'SS
  int seconds;
  int pulses;
};

}  // namespace

const char* LayoutName(Layout layout) { return TraitsOf(layout).name; }

const char* VersionSetting(Layout layout) { return TraitsOf(layout).versionSetting; }

bool LayoutFromText(const std::string& text, Layout& layout) {
  std::string key;
  for (const char c : text) {
    if (c != ' ') key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // "VER 21", "V21" and "21" all name layout 21; "C" is read as "A".
  std::size_t start = key.rfind("VER", 0) == 0 ? 3 : key.rfind("V", 0) == 0 ? 1 : 0;
  const std::string code = key.substr(start) == "C" ? "A" : key.substr(start);
  for (const LayoutTraits& traits : kTraits) {
    // "ver 21" becomes "VER21", loses its first three characters and matches "V21" from its second
    // letter on. Text with no code left matches nothing, and `layout` keeps its value.
    if (code == traits.name + 1) {
      layout = traits.layout;
      return true;
    }
  }
  return false;
}

// The seed has 32 bits and so cannot touch the upper half of the constant. The state therefore
// never starts at zero, a value the shifts in Next could not leave.
CallStream::CallStream(Layout layout, std::uint32_t seed)
    : layout_(layout), state_(0x9E3779B97F4A7C15ull ^ seed) {}

// xorshift64*: fast, deterministic on every platform.
std::uint32_t CallStream::Next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return static_cast<std::uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

std::string CallStream::Generate(std::uint64_t callLines) {
  std::string out;
  out.reserve(static_cast<std::size_t>(callLines) * 64);
  // The target counts from what the stream already holds, so a second call continues the same log.
  // Incoming calls and noise do not count towards it, so the text holds more lines than asked for.
  const std::uint64_t target = counts_.callLines + callLines;
  while (counts_.callLines < target) AppendLine(out);
  return out;
}

void CallStream::AppendLine(std::string& out) {
  const std::size_t before = out.size();
  // Step 0 of each 60 writes the header, and the other 59 write one line each.
  if (lineOfPage_ == 0) {
    AppendPageHeader(out);
  } else {
    const std::uint32_t kind = Below(100);
    // Of 100 values, 0 to 19 give noise, 20 to 29 an incoming call and 30 to 99 an outgoing one.
    if (kind < 20) {
      AppendNoise(out);
    } else {
      AppendCall(out, kind < 30);
    }
  }
  lineOfPage_ = (lineOfPage_ + 1) % 60;
  // Bytes are measured here by growth of `out`, so they stay right even when AppendNoise restores
  // the counts.
  counts_.bytes += out.size() - before;
}

void CallStream::AppendPageHeader(std::string& out) {
  const LayoutTraits& traits = TraitsOf(layout_);
  char date[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", traits.monthFirst ? month_ : day_,
                traits.monthFirst ? day_ : month_, year_);
  char line[160];
  // A page header carries the date and time of the page, never a call.
  std::snprintf(line, sizeof line,
                "\r\nPAGE %4d            CALL DETAIL RECORD            %s %02d:%02d\r\n", page_++,
                date, minuteOfDay_ / 60, minuteOfDay_ % 60);
  out += line;
  out += "DATE     TIME    TRK  EXT   DIALLED NUMBER       DURATION  PULSES\r\n";
  out += "-----------------------------------------------------------------\r\n";
  // The four are the empty line before the page title, the title, the headings and the dashes.
  counts_.lines += 4;
}

void CallStream::AppendNoise(std::string& out) {
  ++counts_.lines;
  const std::uint32_t kind = Below(4);
  if (kind == 0) {  // an empty line
    out += "\r\n";
    return;
  }
  if (kind == 1) {  // a call line cut short by a glitch, before its duration
    std::string call;
    // AppendCall would count this fragment as a line and a call, though the line is already
    // counted above. Putting the counts back undoes both, but the clock and the random state stay
    // advanced.
    const StreamCounts kept = counts_;
    AppendCall(call, false);
    counts_ = kept;
    // The first apostrophe sits five characters into "HH:MM'SS". In layout 1 the duration starts
    // at column 56 and the apostrophe is at 61, so 0 to 55 characters are kept. In layout A the
    // ring time's apostrophe comes first, which cuts earlier still.
    const std::size_t durationAt = call.find('\'') - 5;
    call.resize(Below(static_cast<std::uint32_t>(durationAt)));
    out += call;
    out += "\r\n";
    return;
  }
  // Line noise: printable bytes, control bytes and high bytes, never a '/',
  // so no date token can form.
  static constexpr char kNoise[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 :'.-+*#<>()=\t\x01\x07"
      "\x1B\x7F\x80\x9A\xC8\xE8\xFF";
  const std::uint32_t length = 5 + Below(90);
  // The minus one leaves out the terminating zero. The set has no CR or LF, so the noise stays one
  // line.
  for (std::uint32_t i = 0; i < length; ++i) out += kNoise[Below(sizeof kNoise - 1)];
  out += "\r\n";
}

void CallStream::AppendCall(std::string& out, bool incoming) {
  const LayoutTraits& traits = TraitsOf(layout_);
  ++counts_.lines;

  // The step is 0 to twice the average, both included: with an average of 1 it is 0, 1 or 2
  // minutes. Calls can share a minute but never go back in time, except when the two-digit year
  // wraps.
  minuteOfDay_ += static_cast<int>(Below(2 * minutesBetweenCalls_ + 1));
  // A loop, because a large step can cross several days. From 23:59, a step of 2 gives 1441, which
  // becomes 00:01 on the next day.
  while (minuteOfDay_ >= 24 * 60) {
    minuteOfDay_ -= 24 * 60;
    if (++day_ > DaysInMonth(month_, year_)) {
      day_ = 1;
      if (++month_ > 12) {
        month_ = 1;
        year_ = (year_ + 1) % 100;
      }
    }
  }

  Call call{};
  std::snprintf(call.date, sizeof call.date, "%02d/%02d/%02d", traits.monthFirst ? month_ : day_,
                traits.monthFirst ? day_ : month_, year_);
  const int hour = minuteOfDay_ / 60;
  const int minute = minuteOfDay_ % 60;
  if (traits.twelveHour) {
    // Hours 0 and 12 both print as 12, told apart by AM and PM; 19 prints as 07 with PM.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    std::snprintf(call.time, sizeof call.time, "%02d:%02d%s", hour12, minute,
                  hour < 12 ? "AM" : "PM");
  } else {
    std::snprintf(call.time, sizeof call.time, "%02d:%02d", hour, minute);
  }
  std::snprintf(call.extension, sizeof call.extension, "%u", 200 + Below(300));
  std::snprintf(call.trunk, sizeof call.trunk, "T%02u", 1 + Below(16));
  // 6 to 12 digits including the leading 0, which fits the 20-character column even with "<I>"
  // added.
  const std::uint32_t digits = 6 + Below(7);
  call.dialed[0] = '0';
  for (std::uint32_t i = 1; i < digits; ++i) call.dialed[i] = static_cast<char>('0' + Below(10));
  call.dialed[digits] = '\0';
  // Only outgoing calls make this draw, and about 3 in 100 of them go unanswered.
  const bool unanswered = !incoming && Below(100) < 3;
  // Most calls are short; a few last over an hour.
  call.seconds =
      unanswered ? 0 : 1 + static_cast<int>(Below(20) == 0 ? Below(2 * 3600) : Below(600));
  // One pulse at the start and one more per full minute: 59 seconds give 1, 60 give 2.
  call.pulses = unanswered ? 0 : 1 + call.seconds / 60;
  // 3725 seconds print as 01:02'05.
  std::snprintf(call.duration, sizeof call.duration, "%02d:%02d'%02d", call.seconds / 3600,
                call.seconds / 60 % 60, call.seconds % 60);
  std::snprintf(call.ringTime, sizeof call.ringTime, "0'%02u", 2 + Below(40));

  // Each layout's own columns. Incoming calls are dropped by the layout's own
  // rule: the marker inside the dialled number in 3, 4, A and B, the ring
  // time where the duration should be in the others.
  char line[256];
  switch (layout_) {
    case Layout::kV1:
    case Layout::kV5:
      if (incoming) {
        std::snprintf(line, sizeof line, "%-8s %-7s %-4s 01 INC %-5s ANS  %-18s %s\r\n", call.date,
                      call.time, call.trunk, call.extension, call.ringTime, call.duration);
      } else {
        std::snprintf(line, sizeof line, "%-8s %-7s %-4s 01 OUT %-5s %-20s %s %5d\r\n", call.date,
                      call.time, call.trunk, call.extension, call.dialed, call.duration,
                      call.pulses);
      }
      break;
    case Layout::kV2:
    case Layout::kV21:
      if (incoming) {
        std::snprintf(line, sizeof line, "%-8s %-7s 01 E%-5s %-4s INCOMING             %s %s\r\n",
                      call.date, call.time, call.extension, call.trunk, call.ringTime,
                      call.duration);
      } else {
        std::snprintf(line, sizeof line, "%-8s %-7s 01 E%-5s %-4s %-20s %s %5d\r\n", call.date,
                      call.time, call.extension, call.trunk, call.dialed, call.duration,
                      call.pulses);
      }
      break;
    case Layout::kV3:
    case Layout::kV4: {
      char dialed[48];
      // The marker replaces the number here; printf ignores the spare argument when the format has
      // no place for it.
      std::snprintf(dialed, sizeof dialed, incoming ? "<INCOMING>" : "%s", call.dialed);
      char pulses[8];
      // Three pulses print as 00003 in layout 3 and 0003 in layout 4.
      std::snprintf(pulses, sizeof pulses, layout_ == Layout::kV3 ? "%05d" : "%04d", call.pulses);
      std::snprintf(line, sizeof line, "%-8s %-7s %-5s %-4s %-20s %s %s\r\n", call.date, call.time,
                    call.extension, call.trunk, dialed, call.duration, pulses);
      break;
    }
    case Layout::kVA:
    case Layout::kVB: {
      char dialed[48];
      std::snprintf(dialed, sizeof dialed, incoming ? "%s<I>" : "%s", call.dialed);
      if (layout_ == Layout::kVA) {
        std::snprintf(line, sizeof line, "%-8s %-7s %-5s %-4s %-20s %s %s\r\n", call.date,
                      call.time, call.extension, call.trunk, dialed, call.ringTime, call.duration);
      } else {
        std::snprintf(line, sizeof line, "%-8s %-7s %-5s %-4s %-20s %s\r\n", call.date, call.time,
                      call.extension, call.trunk, dialed, call.duration);
      }
      break;
    }
  }
  out += line;
  if (incoming) return;
  ++counts_.callLines;
  // An unanswered call is still a call line, but with zero duration it is not expected to be
  // stored.
  if (!unanswered) ++counts_.storedCalls;
}

}  // namespace smdr::bench
