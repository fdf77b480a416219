// The eight SMDR layout parsers. Each reads lines through `reader` until one
// fits its layout and returns kParsedCall with that call in `record`, or
// kReadFailed / kStopped when a read through the host failed.
#pragma once

#include "smdr/call_record.h"
#include "smdr/line_reader.h"

namespace smdr {

int ParseLayoutV1(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutV2(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutV21(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutV5(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutV3(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutV4(const HostContext& host, LineReader& reader, CallRecord& record);
int ParseLayoutVA(const HostContext& host, LineReader& reader, CallRecord& record);  // also "VER C"
int ParseLayoutVB(const HostContext& host, LineReader& reader, CallRecord& record);

}  // namespace smdr
