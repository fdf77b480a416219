// One HTTP request and its answer, below the socket: what the pages see and
// what they give back. The server glue and the fuzz target both speak this.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "people/people_settings.h"
#include "people/people_store.h"
#include "people/sessions.h"

namespace smdr::host::web {

struct Request {
  std::string method;
  std::string path;   // as sent, still percent-encoded, without the query
  std::string query;  // the raw text after '?', or empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;     // of a POST: the form, application/x-www-form-urlencoded
  std::string address;  // the peer's address, for the throttle and the access log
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
  // The password of --password-file (read at start, kept in memory only),
  // the one admin's (people/sign_in.h); empty: none.
  std::string password;
  std::string today;     // YYYY-MM-DD, local; empty: the clock's today
  // The Host header values answered; empty: any. A server on loopback
  // names its own addresses, so that a web page elsewhere cannot reach it
  // through a name that resolves to 127.0.0.1.
  std::vector<std::string> hosts;
  // The accounts, sessions and access log; null: none are kept (then only
  // `password` guards the pages, over HTTP Basic, as the fuzz target runs).
  people::PeopleStore* people = nullptr;
  people::SessionLimits limits;
  people::PeopleSettings masks;  // the digits each role sees hidden
  bool secure = false;           // served over TLS: the cookies are Secure
  // Held while a page reads the store (the server's threads share one
  // connection); null: the caller runs one request at a time.
  std::mutex* readerLock = nullptr;
};

}  // namespace smdr::host::web
