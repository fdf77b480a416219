// One HTTP request and its answer, below the socket: what the pages see and
// what they give back. The server glue and the fuzz target both speak this.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace smdr::host::web {

struct Request {
  std::string method;
  std::string path;   // as sent, still percent-encoded, without the query
  std::string query;  // the raw text after '?', or empty
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set for a body too long to build at once (the CSV): appends the next
  // piece to its argument and returns false once nothing follows.
  std::function<bool(std::string&)> more;

  const std::string* Header(const std::string& name) const;
};

// What every page answer depends on besides the request and the database.
struct SiteSettings {
  std::string password;  // empty: no HTTP Basic authentication
  std::string today;     // YYYY-MM-DD, local; empty: the clock's today
  // The Host header values answered; empty: any. A server on loopback
  // names its own addresses, so that a web page elsewhere cannot reach it
  // through a name that resolves to 127.0.0.1.
  std::vector<std::string> hosts;
};

}  // namespace smdr::host::web
