// Run: the module's one export and its main loop.
#include "calls/check_and_store.h"
#include "driver/module_state.h"
#include "driver/smdr_version.h"
#include "link/link_supervision.h"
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

// What one `Run` keeps from pass to pass.
struct RunState {
  SmdrVersion version;
  const char* password;  // the parameter setting, on a network link
  bool loggedIn;
  // The character read ahead after a lone CR or LF belongs to the next line,
  // so the reader lives as long as the loop, not one parser call.
  LineReader reader;
  CallRecord record;
};

// One pass; false when a read said the host wants the module to stop.
static bool RunPass(const HostContext& host, RunState& state) {
  const DateTimeValue passTime = CurrentLocalTime();
  if (host.connectionKind == SMDR_CONNECTION_NETWORK) {
    const LinkPass link = SuperviseLink(host, passTime, state.password, state.loggedIn);
    // A character read ahead came from a connection that has ended.
    if (link.connectionChanged) ResetLineReader(state.reader);
    if (!link.readCalls) return true;
  }
  const int parsed = ParseCallLine(state.version, host, state.reader, state.record);
  if (parsed == kParsedCall) CheckAndStoreCall(host, state.record);
  return parsed == kParsedCall || parsed == kReadFailed;
}

static int RunMainLoop(const HostContext& host) {
  char parameterText[kSettingSize];
  char versionText[kSettingSize];
  ReadSetting(host, host.GetParameterSetting, parameterText);
  ReadSetting(host, host.GetVersionSetting, versionText);
  RunState state{};
  state.version = SmdrVersionFromText(versionText);
  state.password = parameterText;
  if (host.connectionKind != SMDR_CONNECTION_NETWORK) {
    zeroStripCount.store(NumberOfText(parameterText), std::memory_order_relaxed);
  }

  const DateTimeValue startTime = CurrentLocalTime();
  Text startLine;
  FormatText<"SMDR ver %d (%s)">(startLine, static_cast<int>(state.version), versionText);
  host.LogMessage(host.hostData, &startTime, startLine.c_str());

  state.loggedIn = false;
  ResetLineReader(state.reader);
  if (host.IsStopRequested(host.hostData) != 0) return 0;
  for (;;) {
    if (!RunPass(host, state)) return 0;
    if (host.IsStopRequested(host.hostData) != 0) return 0;
  }
}

}  // namespace smdr

extern "C" SMDR_EXPORT int32_t SMDR_RUN_CALL Run(const HostContext* context) {
  return smdr::RunMainLoop(*context);
}
