// The Host header a server on loopback answers to: its address and the
// loopback names with its port, and without a port on the scheme's default
// one, as a browser sends it there.
#include <gtest/gtest.h>

#include <string>

#include "web/request_handler.h"
#include "web/web_server.h"

namespace smdr::host::web {
namespace {

bool Reaches(int port, bool secure, const std::string& host) {
  SiteSettings settings;
  settings.today = "2026-01-15";
  settings.hosts = LoopbackHostNames("127.0.0.1", port, secure);
  Request request;
  request.method = "GET";
  request.path = "/";
  request.headers = {{"Host", host}};
  return ReachesPages(settings, request);
}

TEST(WebHost, DefaultPortOfTheSchemeNeedNotBeNamed) {
  const struct {
    int port;
    bool secure;
    const char* host;
    bool answered;
  } cases[] = {
      {80, false, "127.0.0.1", true},
      {80, false, "localhost", true},
      {80, false, "LOCALHOST", true},
      {80, false, "[::1]", true},
      {80, false, "127.0.0.1:80", true},
      {80, false, "localhost:80", true},
      {443, true, "localhost", true},
      {443, true, "127.0.0.1:443", true},
      {8080, false, "127.0.0.1:8080", true},
      {8080, false, "127.0.0.1", false},  // not the default port: it must be named
      {8080, false, "localhost", false},
      {443, false, "localhost", false},   // 443 is the default of https only
      {80, true, "localhost", false},     // and 80 of http only
      {80, false, "127.0.0.1:8080", false},
      {80, false, "evil.example", false},
      {80, false, "evil.example:80", false},
      {80, false, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reaches(c.port, c.secure, c.host), c.answered)
        << c.host << " on port " << c.port << (c.secure ? " (https)" : " (http)");
  }
}

TEST(WebHost, TheListenAddressIsNamedOnce) {
  EXPECT_EQ(LoopbackHostNames("127.0.0.1", 8080, false),
            (std::vector<std::string>{"127.0.0.1:8080", "localhost:8080", "[::1]:8080"}));
  EXPECT_EQ(LoopbackHostNames("127.0.0.2", 80, false),
            (std::vector<std::string>{"127.0.0.2:80", "127.0.0.2", "127.0.0.1:80", "127.0.0.1", "localhost:80",
                                      "localhost", "[::1]:80", "[::1]"}));
}

}  // namespace
}  // namespace smdr::host::web
