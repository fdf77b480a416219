// Run: the module's one export and its main loop.
#include "calls/check_and_store.h"
#include "driver/module_state.h"
#include "driver/smdr_version.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text.h"
#include "smdr/call_record.h"
#include "smdr/layouts.h"
#include "smdr/line_reader.h"

namespace smdr {

inline constexpr int kSettingSize = 256;

static int ParseCallLine(SmdrVersion version, const HostContext& host, LineReader& reader,
                         CallRecord& record) {
  switch (version) {
    case SmdrVersion::kV1: return ParseLayoutV1(host, reader, record);
    case SmdrVersion::kV2: return ParseLayoutV2(host, reader, record);
    case SmdrVersion::kV21: return ParseLayoutV21(host, reader, record);
    case SmdrVersion::kV5: return ParseLayoutV5(host, reader, record);
    case SmdrVersion::kV3: return ParseLayoutV3(host, reader, record);
    case SmdrVersion::kV4: return ParseLayoutV4(host, reader, record);
    case SmdrVersion::kVA: return ParseLayoutVA(host, reader, record);
    case SmdrVersion::kVB: return ParseLayoutVB(host, reader, record);
    case SmdrVersion::kVC: return ParseLayoutVA(host, reader, record);
  }
  return ParseLayoutV1(host, reader, record);
}

// The host promises a NUL-terminated text of at most 255 characters; the
// buffer starts empty and is ended at its last byte all the same, so a host
// that writes nothing or too much cannot send the module past it.
static void ReadSetting(const HostContext& host, SmdrGetSettingSlot slot, char* buffer) {
  buffer[0] = '\0';
  slot(host.hostData, buffer, kSettingSize - 1);
  buffer[kSettingSize - 1] = '\0';
}

static int RunMainLoop(const HostContext& host) {
  char parameterText[kSettingSize];
  char versionText[kSettingSize];
  ReadSetting(host, host.GetParameterSetting, parameterText);
  ReadSetting(host, host.GetVersionSetting, versionText);
  const SmdrVersion version = SmdrVersionFromText(versionText);
  if (host.connectionKind != SMDR_CONNECTION_NETWORK) {
    zeroStripCount = NumberOfText(parameterText);
  }

  DateTimeValue passTime = CurrentLocalTime();
  Text startLine;
  FormatText<"SMDR ver %d (%s)">(startLine, static_cast<int>(version), versionText);
  host.LogMessage(host.hostData, &passTime, startLine.c_str());

  CallRecord record{};
  // The character read ahead after a lone CR or LF belongs to the next line,
  // so the reader lives as long as the loop, not one parser call.
  LineReader reader;
  ResetLineReader(reader);
  if (host.IsStopRequested(host.hostData) != 0) return 0;
  for (;;) {
    passTime = CurrentLocalTime();
    const int parsed = ParseCallLine(version, host, reader, record);
    if (parsed == kParsedCall) CheckAndStoreCall(host, record);
    if (parsed != kParsedCall && parsed != kReadFailed) return 0;
    if (host.IsStopRequested(host.hostData) != 0) return 0;
  }
}

}  // namespace smdr

extern "C" SMDR_EXPORT int32_t SMDR_RUN_CALL Run(const HostContext* context) {
  return smdr::RunMainLoop(*context);
}
