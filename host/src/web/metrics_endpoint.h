// A collecting run's --metrics HOST:PORT: one page, /metrics, in
// Prometheus' text format, on a thread of its own, under the listen rules
// `serve` follows (loopback by default; a password and TLS, or an explicit
// --metrics-insecure-http, on an address other machines reach).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "web/listen_rules.h"

namespace httplib {
class Server;
}

namespace smdr::host::web {

class MetricsEndpoint {
 public:
  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Listens and serves `text` (called for each scrape, on the server's
  // threads); false with `error` set when it cannot.
  bool Start(const ListenRules& rules, std::function<std::string()> text, std::string& error);
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

// The names of the collector's options, for the messages of ListenRulesProblem.
inline constexpr ListenOptionNames kMetricsOptionNames{"--metrics", "--metrics-password-file", "--metrics-tls-cert",
                                                       "--metrics-tls-key", "--metrics-insecure-http"};

}  // namespace smdr::host::web
