// The local syslog: one line per alert at warning level, under the
// channel's facility. The local daemon gives no confirmation.
#include <syslog.h>

#include "alerts/channel.h"

namespace smdr::host::alerts {

SendResult SendSyslog(const Channel& channel, const OutgoingMessage& message) {
  // The subject is shown text already: control bytes escaped.
  syslog(channel.facility | LOG_WARNING, "%s (alert %s)", message.subject.c_str(), message.id.c_str());
  return {true, ""};
}

}  // namespace smdr::host::alerts
