// Where an HTTP server of smdr-host listens and how it is guarded: `serve`
// and a collector's --metrics follow the same rules. Loopback serves plain
// HTTP to anyone on this machine; an address other machines reach needs a
// password (HTTP Basic) and TLS, or an explicit choice of plain HTTP.
#pragma once

#include <string>

namespace smdr::host::web {

struct ListenRules {
  std::string listen;  // HOST:PORT; empty: no server
  std::string passwordFile;
  std::string tlsCert;
  std::string tlsKey;
  bool insecureHttp = false;
};

// The options' names, for the messages.
struct ListenOptionNames {
  const char* listen;
  const char* passwordFile;
  const char* tlsCert;
  const char* tlsKey;
  const char* insecureHttp;
};

// An empty text, or why these rules must not run.
std::string ListenRulesProblem(const ListenRules& rules, const ListenOptionNames& names);

}  // namespace smdr::host::web
