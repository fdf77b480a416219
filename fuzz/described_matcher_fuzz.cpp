// The described-layouts module's Run over hostile lines, with a few fixed
// descriptions: the input's first byte chooses one, the rest is the PBX's
// output. Every slot call keeps the contract: a call's values valid, its
// texts within 32 bytes, its kind one of the four directions, its cost -1
// or more; every log line one the module writes; the further-fields line
// right before a call's own.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_clock.h"
#include "fuzz_checks.h"
#include "platform/date_time.h"
#include "smdr/driver_abi.h"

extern "C" int32_t SMDR_RUN_CALL Run(const HostContext* context);

namespace {

// One of each feature: a regex with a direction and a cost, fixed columns
// with ditto marks, a record of two lines with 12-hour times and no year,
// minutes and tenths with skip patterns.
const char* const kDescriptions[] = {
    "name = \"fuzz-regex\"\ntitle = \"t\"\n[line]\nskip = ['^\\s*$', '^Date']\n[record]\n"
    "regex = '^(?<date>[^,]*),(?<start>[^,]*),(?<duration>[^,]*),(?<direction>[^,]*),(?<extension>[^,]*),"
    "(?<trunk>[^,]*),(?<dialled>[^,]*),(?<caller>[^,]*),(?<pulses>[^,]*),(?<cost>[^,]*),(?<account>[^,]*)$'\n"
    "[fields]\ndate = \"DD/MM/YYYY\"\nstart = \"HH:MM:SS\"\nduration = \"H:MM:SS\"\ncost = 2\n"
    "[direction]\nmap = { \"O\" = \"outgoing\", \"I\" = \"incoming\", \"N\" = \"internal\", \"T\" = \"transfer\" }\n",
    "name = \"fuzz-columns\"\ntitle = \"t\"\n[line]\nmax_length = 60\n[record]\n"
    "columns = { date = [1, 8], start = [10, 14], extension = [16, 19], dialled = [21, 35], duration = [37, 41],"
    " pulses = [43, 47] }\nditto = '\"'\n[fields]\ndate = \"DD/MM/YY\"\nstart = \"HH:MM\"\nduration = \"MM:SS\"\n",
    "name = \"fuzz-spans\"\ntitle = \"t\"\n[record]\n"
    "regex = '^(?<date>[A-Za-z]{3} +\\d{1,2}) +(?<start>\\d{1,2}:\\d\\d *[AaPp][Mm]?) +(?<extension>\\d+)$'\n"
    "[[record.continuation]]\nregex = '^ +(?<dialled>\\d*) +(?<duration>\\d+:\\d\\d)(?: (?<account>\\d+))?$'\n"
    "[fields]\ndate = \"MMM D\"\nstart = \"H:MM AP\"\nduration = \"M:SS\"\n",
    "name = \"fuzz-tenths\"\ntitle = \"t\"\n[line]\nskip = ['^-+$', 'ALARM', '(a+)+$']\n[record]\n"
    "regex = '(?<start>\\d\\d:\\d\\d) (?<extension>\\d+) (?<dialled>[0-9*#]*) +(?<duration>\\d+\\.\\d)'\n"
    "[fields]\ndate = \"\"\nstart = \"HH:MM\"\nduration = \"M.T\"\n",
};
constexpr size_t kDescriptionCount = sizeof kDescriptions / sizeof kDescriptions[0];

using smdr::fuzz::Broken;

const std::vector<std::string>& DescriptionFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> paths;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "smdr-described-fuzz";
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < kDescriptionCount; ++i) {
      const std::string path = (dir / ("d" + std::to_string(i) + ".toml")).string();
      std::ofstream(path, std::ios::binary) << kDescriptions[i];
      paths.push_back(path);
    }
    return paths;
  }();
  return files;
}

struct Host {
  std::string version;
  std::string_view stream;
  size_t position = 0;
  bool detailsBefore = false;  // the last log line was a further-fields line
  bool callLineBefore = false;
  uint64_t calls = 0;
};

Host& Of(void* hostData) { return *static_cast<Host*>(hostData); }

int32_t SMDR_SLOT Version(void* hostData, char* buffer, int32_t capacity) {
  const std::string& text = Of(hostData).version;
  const size_t count = std::min(text.size(), static_cast<size_t>(capacity));
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return 0;
}

int32_t SMDR_SLOT Parameter(void*, char* buffer, int32_t) {
  std::strcpy(buffer, "1");
  return 0;
}

int32_t SMDR_SLOT ReadChar(void* hostData, char* ch) {
  Host& host = Of(hostData);
  if (host.position >= host.stream.size()) return SMDR_IO_STOP;
  *ch = host.stream[host.position++];
  return SMDR_IO_OK;
}

int32_t SMDR_SLOT IsStopRequested(void*) { return 0; }

void CheckText(const char* text, const char* what) {
  if (std::strlen(text) > 32) Broken("a call's texts are at most 32 bytes", what);
}

int32_t SMDR_SLOT StoreCall(void* hostData, int32_t callKind, const DateTimeValue* callDate,
                            const DateTimeValue* callStart, const DateTimeSpan* duration, const char* extension,
                            int32_t, int32_t reserved1, int32_t reserved2, const char* dialed) {
  Host& host = Of(hostData);
  ++host.calls;
  if (callKind < SMDR_STORE_CALL_KIND || callKind > SMDR_CALL_KIND_TRANSFER) Broken("a call's kind", "");
  if (callDate->status != 0 || callStart->status != 0 || duration->status != 0) Broken("a call's values", "");
  // Before 30 December 1899 the time of day counts away from the date's
  // whole part, as the contract's values do.
  if (duration->value < 0 || std::fabs(callStart->value - callDate->value) >= 1) {
    Broken("a call starts on its date and lasts", "");
  }
  if (reserved1 < -1 || reserved2 != 0) Broken("a call's cost and reserved word", "");
  if (extension[0] == '\0') Broken("a call has its extension", "");
  CheckText(extension, "extension");
  CheckText(dialed, "dialled");
  if (!host.callLineBefore) Broken("a call's own line comes right before StoreCall", "");
  host.callLineBefore = false;
  return 0;
}

int32_t SMDR_SLOT LogMessage(void* hostData, const DateTimeValue* timestamp, const char* text) {
  Host& host = Of(hostData);
  const std::string_view line(text);
  if (timestamp->status != 0) Broken("a log line's time", line);
  static const char* const kPrefixes[] = {"SMDR opis ", "Opis rasporeda nije ispravan: ", "Presko\350en ",  // \350 is 0xE8, c with caron
                                         
                                          "Dodatni podaci - vod ", "Primljeno je - Razgovor "};
  bool known = false;
  for (const char* prefix : kPrefixes) known = known || line.starts_with(prefix);
  if (!known) Broken("a log line the module writes", line);
  const bool callLine = line.starts_with("Primljeno je - Razgovor sa broja ");
  if (host.detailsBefore && !callLine) Broken("further fields come right before a call's own line", line);
  host.detailsBefore = line.starts_with("Dodatni podaci - vod ");
  host.callLineBefore = callLine;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Host host;
  host.version = DescriptionFiles()[data[0] % kDescriptionCount];
  host.stream = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  HostContext context{};
  context.hostData = &host;
  context.GetVersionSetting = Version;
  context.GetParameterSetting = Parameter;
  context.ReadChar = ReadChar;
  context.IsStopRequested = IsStopRequested;
  context.StoreCall = StoreCall;
  context.LogMessage = LogMessage;
  smdr::test::StartFakeClockAt(smdr::MakeDateTime(2026, 12, 25, 12, 0, 0));
  if (Run(&context) != 0) Broken("Run returns 0", "");
  if (host.position < host.stream.size()) Broken("Run reads its input to the end", "");
  if (host.detailsBefore) Broken("further fields come before a call", "at the end");
  return 0;
}
