// `smdr-host serve`: the pages over HTTP (or HTTPS), until SIGINT or
// SIGTERM.
#pragma once

#include <string>
#include <vector>

#include "forward/central_reader.h"
#include "people/people_settings.h"
#include "people/sessions.h"
#include "web/listen_rules.h"

namespace smdr::host::web {

struct ServeOptions {
  std::string dbPath = "calls.db";
  std::string listen = "127.0.0.1:8080";
  std::string passwordFile;
  std::string tlsCert;
  std::string tlsKey;
  bool insecureHttp = false;
  CentralSource central;  // --pg: the central store instead of dbPath
  std::string upgradeSite;  // fills the site of rows an older database stored before sites existed
  people::SessionLimits limits;  // --session-idle, --session-lifetime
  people::PeopleSettings settings;  // --config: what each role sees of a number
};

// Whether HOST (of HOST:PORT, brackets or not) is a loopback address.
bool IsLoopbackHost(const std::string& host);

// The Host header values a server on loopback answers to: its own address
// and the loopback names, each with the port, and without it as well when
// the port is the scheme's default (80, or 443 with TLS), which browsers
// leave out of the header.
std::vector<std::string> LoopbackHostNames(const std::string& shown, int port, bool secure);

// An empty text, or why these options must not run: a bind beyond this
// machine without TLS or --insecure-http. (One without a password or any
// account is refused once the database is open.)
std::string ServeOptionsProblem(const ServeOptions& options);

// Serves until stopped; the exit status.
int Serve(const ServeOptions& options);

}  // namespace smdr::host::web
