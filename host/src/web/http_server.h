// What smdr-host's HTTP servers share (`serve` and a collector's
// --metrics): cpp-httplib's server made with or without TLS and bound by
// the listen rules, and the requests and answers passed between it and the
// handling below the socket.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>

#include "web/exchange.h"
#include "web/listen_rules.h"

namespace smdr::host::web {

// HTTPS with the rules' certificate, else HTTP; null with `error` set when
// the certificate and key cannot be used.
std::unique_ptr<httplib::Server> MakeServer(const ListenRules& rules, std::string& error);

struct BoundAddress {
  int port = -1;      // -1: the address cannot be listened on
  std::string shown;  // the host as a URL writes it ([::1])
};
// Binds to the rules' HOST:PORT (port 0: a free one). A loopback server
// answers only to its own names; `settings` gets them.
BoundAddress BindServer(httplib::Server& server, const ListenRules& rules, SiteSettings& settings);

Request RequestOf(const httplib::Request& from);
// A streamed answer (`more`) runs under `lock`, as the request did.
void Answer(Response answer, httplib::Response& to, std::mutex& lock);

}  // namespace smdr::host::web
