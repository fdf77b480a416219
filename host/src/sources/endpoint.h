// HOST:PORT texts and the sockets made from them.
#pragma once

#include <string>

namespace smdr::host {

struct Endpoint {
  std::string host;
  std::string port;
};

// "host:port", "[v6]:port"; false when there is no port.
bool ParseEndpoint(const std::string& text, Endpoint& endpoint);

// A listening TCP socket, or -1 with `error` set. `bound` gets "host:port"
// with the port actually bound (port 0 picks a free one).
int ListenOn(const Endpoint& endpoint, std::string& bound, std::string& error);

// The peer of a connected socket as "host:port".
std::string PeerName(int fd);

// Keepalive probes, so that a PBX that vanished is noticed within minutes.
void EnableKeepalive(int fd);

}  // namespace smdr::host
