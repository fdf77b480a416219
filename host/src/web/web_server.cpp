/*
 * Runs the HTTP server for the pages from start to stop. Serve opens the store and the accounts,
 * finds out whether a login is needed, holds the listen address against that, binds, and leaves
 * the accept loop to a second thread while its own waits for a stop. A request is copied into the
 * site's own Request, answered, and copied back by Answer, in pieces when the response has more to
 * come. The pool's threads share one store reader, so dbLock is held around its use, and the
 * settings have to be complete before the listener starts.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "session/exit_status.h"
#include "sources/endpoint.h"
#include "session/stop_signal.h"
#include "store/text_escape.h"
#include "forward/central_reader.h"
#include "query/sqlite_reader.h"
#include "web/basic_auth.h"
#include "web/http_server.h"
#include "web/serve_metrics.h"
#include "web/sign_in_gate.h"
#include "web/pages.h"
#include "web/pages_database.h"
#include "web/request_handler.h"

namespace smdr::host::web {

static constexpr size_t kLargestBody = 4096;

bool IsLoopbackHost(const std::string& text) {
  std::string host = text;
  // inet_pton takes no brackets, so "[::1]" is tried as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  in_addr v4 = {};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6 = {};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::vector<std::string> LoopbackHostNames(const std::string& shown, int port, bool secure) {
  std::vector<std::string> names;
  for (const std::string& name : {shown, std::string("127.0.0.1"), std::string("localhost"), std::string("[::1]")}) {
    if (std::find(names.begin(), names.end(), name + ":" + std::to_string(port)) != names.end()) continue;
    names.push_back(name + ":" + std::to_string(port));
    // Clients leave the scheme's default port out of the Host header, so on 443 with TLS or 80
    // without it the bare name is listed as well.
    if (port == (secure ? 443 : 80)) names.push_back(name);
  }
  return names;
}

std::string ListenRulesProblem(const ListenRules& rules, const ListenOptionNames& names) {
  const std::string listen = std::string(names.listen) + " " + rules.listen;
  Endpoint endpoint;
  if (!ParseEndpoint(rules.listen, endpoint)) return std::string(names.listen) + " takes HOST:PORT";
  // Unequal emptiness means that just one of the two was given.
  if (rules.tlsCert.empty() != rules.tlsKey.empty()) {
    return std::string(names.tlsCert) + " and " + names.tlsKey + " go together";
  }
  if (!rules.tlsCert.empty() && rules.insecureHttp) {
    return std::string(names.insecureHttp) + " and " + names.tlsCert + " exclude each other";
  }
  // The checks above hold for any address; those below only matter once other machines can
  // connect. An empty result means no problem.
  if (IsLoopbackHost(endpoint.host)) return "";
  if (rules.passwordFile.empty()) {
    return listen + " is reachable from other machines: it needs " + names.passwordFile + " FILE";
  }
  if (rules.tlsCert.empty() && !rules.insecureHttp) {
    return listen + " is reachable from other machines: it needs " + names.tlsCert + " and " + names.tlsKey +
           ", or " + names.insecureHttp;
  }
  return "";
}

std::string ServeOptionsProblem(const ServeOptions& options) {
  Endpoint endpoint;
  if (!ParseEndpoint(options.listen, endpoint)) return "--listen takes HOST:PORT";
  if (options.tlsCert.empty() != options.tlsKey.empty()) return "--tls-cert and --tls-key go together";
  if (!options.tlsCert.empty() && options.insecureHttp) return "--insecure-http and --tls-cert exclude each other";
  if (IsLoopbackHost(endpoint.host)) return "";
  // Without a password file, whether an account guards the pages is known
  // once the database is open (Serve says it, before TLS).
  if (options.passwordFile.empty()) return "";
  if (options.tlsCert.empty() && !options.insecureHttp) {
    return "--listen " + options.listen +
           " is reachable from other machines: it needs --tls-cert and --tls-key, or --insecure-http";
  }
  return "";
}

static void Log(const std::string& text) {
  std::string line = "smdr-host serve: ";
  // The text is escaped before the newline is added, so the only raw newline meant to end the
  // entry is the one below.
  AppendEscapedUtf8(line, text);
  line += '\n';
  fputs(line.c_str(), stderr);
}

Request RequestOf(const httplib::Request& from) {
  Request request;
  request.method = from.method;
  request.body = from.body;
  request.address = from.remote_addr;
  const size_t question = from.target.find('?');
  // Without a question mark, npos makes substr take the whole target. "/calls?day=3" splits into
  // "/calls" and "day=3"; percent escapes are left undecoded.
  request.path = from.target.substr(0, question);
  if (question != std::string::npos) request.query = from.target.substr(question + 1);
  for (const auto& [name, value] : from.headers) {
    // The server adds these for itself.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    request.headers.emplace_back(name, value);
  }
  return request;
}

void Answer(Response answer, httplib::Response& to, std::mutex& dbLock) {
  to.status = answer.status;
  std::string contentType = "text/plain; charset=utf-8";
  for (const auto& [name, value] : answer.headers) {
    // The content type is held back because the library's content setters write that header
    // themselves; setting it here too would send it twice.
    if (name == "Content-Type") {
      contentType = value;
      continue;
    }
    to.set_header(name.c_str(), value);
  }
  if (!answer.more) {
    to.set_content(std::move(answer.body), contentType.c_str());
    return;
  }
  // The provider runs after this function has returned, so it owns what it needs. The shared
  // pointer also keeps the lambda copyable, as std::function demands, and lets it change the
  // string. dbLock is held by reference and must outlive the server's threads.
  auto first = std::make_shared<std::string>(std::move(answer.body));
  auto more = std::move(answer.more);
  to.set_chunked_content_provider(contentType.c_str(),
                                  [first, more, &dbLock](size_t, httplib::DataSink& sink) {
                                    std::string piece;
                                    // The swap leaves *first empty, so the opening part goes out
                                    // once and later calls start from an empty piece.
                                    piece.swap(*first);
                                    bool again = false;
                                    {
                                      // Held only while the next piece is produced. The write
                                      // below happens without it, so a slow client does not keep
                                      // other requests from the store.
                                      const std::lock_guard<std::mutex> hold(dbLock);
                                      again = more(piece);
                                    }
                                    // Returning false makes the library give up the connection. An
                                    // empty piece is not written, but the stream goes on as long
                                    // as more() returned true.
                                    if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
                                    if (!again) sink.done();
                                    return true;
                                  });
}

std::unique_ptr<httplib::Server> MakeServer(const ListenRules& rules, std::string& error) {
  if (rules.tlsCert.empty()) return std::make_unique<httplib::Server>();
  auto secure = std::make_unique<httplib::SSLServer>(rules.tlsCert.c_str(), rules.tlsKey.c_str());
  // The library's constructor reports a bad certificate or key only through is_valid(). The caller
  // gets null and the reason in error.
  if (secure->is_valid()) return secure;
  error = "cannot use the certificate " + rules.tlsCert + " with the key " + rules.tlsKey;
  return nullptr;
}

BoundAddress BindServer(httplib::Server& server, const ListenRules& rules, SiteSettings& settings) {
  Endpoint endpoint;
  // The address must have passed ParseEndpoint before: its result is dropped here, and std::stoi
  // below throws on a port that is not a number.
  ParseEndpoint(rules.listen, endpoint);
  std::string host = endpoint.host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const int wanted = std::stoi(endpoint.port);
  BoundAddress bound;
  // Port 0 lets the system pick a free port, which is why the real one is returned. Both ways of
  // binding give -1 on failure.
  bound.port = wanted == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, wanted) ? wanted : -1);
  if (bound.port <= 0) return bound;
  // A colon in the host means IPv6, which needs its brackets back before a port can follow: "::1"
  // is shown as "[::1]".
  bound.shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // Done after binding, since with port 0 the names could not be built earlier. For other
  // addresses settings.hosts stays as it was.
  if (IsLoopbackHost(host)) settings.hosts = LoopbackHostNames(bound.shown, bound.port, !rules.tlsCert.empty());
  return bound;
}

// The accounts, sessions and access log beside the pages: the local
// database's own read-write connection, or the central store's. False (said
// in the log) when logins are needed and they cannot be kept.
static bool OpenPeople(const ServeOptions& options, StoreReader& pages, people::PeopleStore& people, bool& kept) {
  std::string error;
  const bool fromCentral = !options.central.conninfo.empty();
  kept = fromCentral ? people.OpenCentral(options.central, false, error) : people.OpenLocal(options.dbPath, 5000, error);
  if (kept) return true;
  // A database this user may only read serves its pages as before, as long
  // as nobody needs to log in.
  bool accounts = false;
  {
    ReadQuery any(pages, "SELECT COUNT(*) FROM " + pages.Table("users"));
    accounts = any.Next() && any.Int(0) > 0;
  }
  // True with kept still false means serving without accounts; Serve then leaves settings.people
  // unset.
  if (!accounts && options.passwordFile.empty()) return true;
  Log("logins need the accounts' sessions and the access log written, and " + error);
  return false;
}

int Serve(const ServeOptions& options) {
  SiteSettings settings;
  std::string error;
  if (!options.passwordFile.empty() && !ReadPasswordFile(options.passwordFile, settings.password, error)) {
    Log(error);
    return kExitUsage;
  }
  // One connection, one request at a time (dbLock); the central store's
  // is opened again after the server went away.
  const bool fromCentral = !options.central.conninfo.empty();
  sqlite3* db = nullptr;
  std::unique_ptr<StoreReader> reader;
  if (fromCentral) {
    auto central = std::make_unique<CentralReader>(options.central);
    if (!central->Connect(error)) {
      Log(error);
      return kExitRunFailed;
    }
    reader = std::move(central);
  } else {
    db = OpenPagesDatabase(options.dbPath, options.upgradeSite, error);
    if (db == nullptr) {
      Log(error);
      return kExitRunFailed;
    }
    reader = std::make_unique<SqliteReader>(db);
  }
  // With the central store db stays null, and unique_ptr calls no deleter for a null pointer.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closeAtEnd(db, sqlite3_close);
  people::PeopleStore people;
  bool peopleKept = false;
  if (!OpenPeople(options, *reader, people, peopleKept)) return kExitRunFailed;
  // Points at a local of this function, which is good for as long as requests run because the
  // listener is joined before the return.
  if (peopleKept) settings.people = &people;
  settings.limits = options.limits;
  settings.masks = options.settings;
  settings.secure = !options.tlsCert.empty();
  bool loginRequired = false;
  // Asked only once the password and the people are in settings, as the answer is drawn from
  // those.
  if (!LoginRequired(settings, loginRequired)) {
    Log("cannot read the accounts");
    return kExitRunFailed;
  }
  Endpoint bound;
  ParseEndpoint(options.listen, bound);
  // These two checks wait until here because an account in the database can stand in for the
  // password file, and that is known only now.
  if (!IsLoopbackHost(bound.host) && !loginRequired) {
    Log("--listen " + options.listen +
        " is reachable from other machines: it needs --password-file FILE or an account in the database"
        " (smdr-host users add)");
    return kExitUsage;
  }
  if (!IsLoopbackHost(bound.host) && options.tlsCert.empty() && !options.insecureHttp) {
    Log("--listen " + options.listen +
        " is reachable from other machines: it needs --tls-cert and --tls-key, or --insecure-http");
    return kExitUsage;
  }

  const ListenRules rules{options.listen, options.passwordFile, options.tlsCert, options.tlsKey, options.insecureHttp};
  std::unique_ptr<httplib::Server> server = MakeServer(rules, error);
  if (server == nullptr) {
    Log(error);
    return kExitRunFailed;
  }
  std::mutex dbLock;
  // A longer body is refused by the library with 413, which the error handler below puts into
  // words.
  server->set_payload_max_length(kLargestBody);
  server->set_read_timeout(10, 0);
  server->set_write_timeout(10, 0);
  server->set_keep_alive_timeout(5);
  // A connection keeps its pool thread while it stays open, so four slow or idle clients can
  // occupy them all; the timeouts above bound that. The library takes ownership of the pool.
  server->new_task_queue = [] { return new httplib::ThreadPool(4); };
  // The page code locks this same mutex. std::mutex is not recursive, so nothing called with
  // dbLock held may take readerLock again.
  settings.readerLock = &dbLock;
  ServeMetrics metrics(options);
  auto handle = [&reader, fromCentral, &settings, &dbLock, &metrics](const httplib::Request& from,
                                                                     httplib::Response& to) {
    const Request request = RequestOf(from);
    Response answer;
    // /metrics is let in by the pages' own rules (a login once one is needed).
    if (request.path == "/metrics" && (request.method == "GET" || request.method == "HEAD")) {
      // Runs before dbLock is taken, so a refused request does not wait here for the store.
      if (std::optional<Response> refusal = Refusal(settings, request)) {
        answer = std::move(*refusal);
      } else {
        const std::lock_guard<std::mutex> hold(dbLock);
        answer = metrics.Answer(*reader);
        if (request.method == "HEAD") answer.body.clear();
      }
      AddSecurityHeaders(answer);
    } else {
      // The pages take dbLock while they read; a login's password check
      // holds no lock at all, so other requests go on meanwhile.
      answer = HandleRequest(*reader, settings, request);
    }
    if (fromCentral && answer.status == 503) {
      // The lock was given up after the answer was made, and the reader's error text belongs to
      // state the other threads also use.
      const std::lock_guard<std::mutex> hold(dbLock);
      Log("cannot read the central store: " + reader->error());
    }
    // Comes before Answer, which takes the response over by move.
    metrics.CountRequest(request.path, answer.status);
    Answer(std::move(answer), to, dbLock);
  };
  // One handler takes every path, so routing stays in the page code. The library sends HEAD
  // requests through the Get handlers too.
  server->Get(".*", handle);
  server->Post(".*", handle);
  server->Put(".*", handle);
  server->Delete(".*", handle);
  server->Options(".*", handle);
  server->Patch(".*", handle);
  // What the library answers by itself (a request line it cannot read, a
  // body too long) gets a plain text and the same headers.
  server->set_error_handler([](const httplib::Request&, httplib::Response& to) {
    // The library calls this for any status from 400 up, including errors the pages answered
    // themselves. The header marks those as finished, and without this test their bodies would be
    // replaced.
    if (to.has_header("Content-Security-Policy")) return;
    Response answer;
    AddSecurityHeaders(answer);
    for (const auto& [name, value] : answer.headers) to.set_header(name.c_str(), value);
    to.set_content(to.status == 413 ? "the request is too large\n" : "the request cannot be served\n",
                   "text/plain; charset=utf-8");
  });

  InstallStopSignals();
  // Has to come before the listener thread starts: it fills settings.hosts, which the request
  // threads share without a lock here.
  const BoundAddress boundAddress = BindServer(*server, rules, settings);
  if (boundAddress.port <= 0) {
    Log("cannot listen on " + options.listen + " (the port is taken, or the address is not this machine's)");
    return kExitSource;
  }
  const std::string& shown = boundAddress.shown;
  const int port = boundAddress.port;
  const bool secure = !options.tlsCert.empty();
  if (!IsLoopbackHost(shown) && !secure) {
    Log("warning: serving plain HTTP to other machines (--insecure-http): the password and every page cross the"
        " network readable");
  }
  Log(std::string("listening on ") + (secure ? "https" : "http") + "://" + shown + ":" + std::to_string(port) +
      "/ (" + (fromCentral ? "the central store, schema " + options.central.schema : "database " + options.dbPath) +
      ", read-only" + (loginRequired ? ", login" : "") + ")");

  std::atomic<bool> finished{false};
  // listen_after_bind blocks until the server stops, hence its own thread. finished also tells the
  // waits below when the loop ended by itself, so they do not go on forever.
  std::thread listener([&server, &finished] {
    server->listen_after_bind();
    finished = true;
  });
  // A stop asked for before the loop runs would find nothing to stop.
  while (!server->is_running() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pollfd wake = {StopWakeFd(), POLLIN, 0};
  while (!StopRequested() && !finished) {
    // The descriptor wakes the wait as soon as a stop is signalled. The one-second limit is for
    // finished, which nothing signals through it.
    poll(&wake, 1, 1000);
  }
  Log("stopping");
  server->stop();
  // The join must precede the return, because the handler refers to the reader, the lock, the
  // settings and the metrics, all locals of this function.
  listener.join();
  return kExitClean;
}

}  // namespace smdr::host::web
