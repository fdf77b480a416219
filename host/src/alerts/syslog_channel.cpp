// The local syslog: one line per alert at warning level, under the
// channel's facility, as a datagram to the daemon's unix socket (/dev/log
// unless the channel names another).
//
// The datagram is written here rather than by libc's syslog(): that one
// cannot be pointed at another socket, and it drops a message silently when
// no daemon listens. Written here, one path serves every socket, and a
// socket that takes nothing is a refusal that the outbox retries like any
// other channel's. The daemon confirms nothing beyond taking the datagram.
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "alerts/channel.h"

namespace smdr::host::alerts {

// RFC 3164's header as local daemons read it on their socket:
// "<PRI>Mmm dd hh:mm:ss TAG[PID]: ", the time local and the month in English
// whatever the locale.
static std::string Header(int priority) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  tm local = {};
  localtime_r(&now, &local);
  char text[64];
  snprintf(text, sizeof text, "<%d>%s %2d %02d:%02d:%02d smdr-host[%d]: ", priority, kMonths[local.tm_mon],
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(getpid()));
  return text;
}

SendResult SendSyslog(const Channel& channel, const OutgoingMessage& message) {
  const std::string& path = channel.syslogSocket.empty() ? std::string(kSystemLogSocket) : channel.syslogSocket;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return {false, "the syslog socket path " + path + " is too long"};
  memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {false, std::string("cannot open a unix socket: ") + strerror(errno)};
  // The subject is shown text already: control bytes escaped.
  const std::string datagram =
      Header(channel.facility | LOG_WARNING) + message.subject + " (alert " + message.id + ")";
  // Never blocks on a daemon that has stopped reading: its full queue is
  // a refusal, tried again later.
  const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int sendError = errno;
  close(fd);
  if (sent == static_cast<ssize_t>(datagram.size())) return {true, ""};
  if (sent >= 0) return {false, "the syslog socket " + path + " took part of the message only"};
  return {false, "the syslog socket " + path + " takes nothing: " + strerror(sendError)};
}

}  // namespace smdr::host::alerts
