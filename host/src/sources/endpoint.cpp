/*
 * Splits an address text into host and port, opens a listening socket on the result, and names
 * either end of a socket in the same notation. Names are built from numeric addresses, with IPv6
 * in brackets, so that ParseEndpoint can split them again.
 */
#include "sources/endpoint.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace smdr::host {

bool ParseEndpoint(const std::string& text, Endpoint& endpoint) {
  // Brackets keep the colons of an IPv6 address apart from the one before the port: in
  // "[::1]:5000" the "]:" is at 4, so the host is the 3 characters from 1 and the port starts at
  // 6.
  if (text.starts_with("[")) {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    endpoint.host = text.substr(1, close - 1);
    endpoint.port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    endpoint.host = text.substr(0, colon);
    endpoint.port = text.substr(colon + 1);
  }
  // Digits only, so a service name such as "telnet" is refused. An empty host passes, and
  // `endpoint` may have been changed even when the result is false.
  return !endpoint.port.empty() && endpoint.port.find_first_not_of("0123456789") == std::string::npos;
}

static std::string NameOf(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  if (address->sa_family == AF_INET6) return std::string("[") + host + "]:" + port;
  return std::string(host) + ":" + port;
}

int ListenOn(const Endpoint& endpoint, std::string& bound, std::string& error) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // With AI_PASSIVE a null host means the wildcard address, so ":5000" listens on all interfaces.
  const char* host = endpoint.host.empty() ? nullptr : endpoint.host.c_str();
  if (const int rc = getaddrinfo(host, endpoint.port.c_str(), &hints, &found); rc != 0) {
    error = "cannot resolve " + endpoint.host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  std::string reason = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    // Lets a restarted process bind the port while connections of the previous one linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) break;
    // Taken before close, which may overwrite errno. The last address that failed here gives the
    // reason reported.
    reason = strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot listen on " + endpoint.host + ":" + endpoint.port + ": " + reason;
    return -1;
  }
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  // Asked of the socket because with port 0 the kernel has only now chosen the number.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound = NameOf(reinterpret_cast<sockaddr*>(&address), length);
  return fd;
}

std::string PeerName(int fd) {
  sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
  return NameOf(reinterpret_cast<sockaddr*>(&address), length);
}

// A silent peer is probed after 60 idle seconds, then every 10; three unanswered probes end the
// connection, about 90 seconds after the last traffic.
void EnableKeepalive(int fd) {
  const int on = 1;
  const int idleSeconds = 60;
  const int intervalSeconds = 10;
  const int probes = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

}  // namespace smdr::host
