/*
 * Takes a request from its first check to a finished response. HandleRequest calls Answer, which
 * checks size, method and Host, serves the stylesheet, settles the login and only then lets Pages
 * read the database. Pages runs Route inside one read transaction, under the reader lock when
 * there is one, and logs the access. Refusal applies similar checks for answers that are not
 * pages. An answer sent in pieces goes on reading after HandleRequest has returned, so `db` must
 * outlive the response.
 */
#include "web/request_handler.h"

#include <memory>
#include <mutex>

#include "web/basic_auth.h"
#include "web/page_layout.h"
#include "web/pages.h"
#include "web/query_string.h"
#include "web/sign_in_gate.h"

namespace smdr::host::web {

// Compares without regard to ASCII case. Both texts must end at the same place, so "Host" does not
// match "Hosts". The casts matter because tolower is undefined for negative char values.
static bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

// Appends without looking for headers already there, so call it once per response.
void AddSecurityHeaders(Response& response) {
  // No script at all; styles only from /style.css; inline SVG needs nothing.
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self';"
                                " base-uri 'none'; frame-ancestors 'none'");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Cache-Control", "no-store");
}

// Without a password everyone passes. Otherwise the first Authorization header decides alone, and
// a request without one is refused.
static bool Authorized(const SiteSettings& settings, const Request& request) {
  if (settings.password.empty()) return true;
  for (const auto& [name, value] : request.headers) {
    if (SameName(name, "Authorization")) return AuthorizationCarries(value, settings.password);
  }
  return false;
}

// An empty list accepts any Host. Otherwise the first Host header is compared whole, port
// included, so settings.hosts must hold the text a browser sends. This turns away pages that reach
// this server under a foreign name; a missing header is refused too.
static bool HostAccepted(const SiteSettings& settings, const Request& request) {
  if (settings.hosts.empty()) return true;
  for (const auto& [name, value] : request.headers) {
    if (!SameName(name, "Host")) continue;
    for (const std::string& host : settings.hosts) {
      if (SameName(value, host.c_str())) return true;
    }
    return false;
  }
  return false;
}

// The pages and files behind the login, for `viewer`.
static Response Route(const PageContext& context, const Request& request) {
  const std::string& path = request.path;
  // Comes before the query is parsed, so a health probe is answered whatever its query holds.
  if (path == "/healthz") return HealthAnswer(context);

  Parameters parameters;
  std::string error;
  if (!ParseQuery(request.query, parameters, error)) return PlainAnswer(400, error);
  if (path == "/") return DashboardPage(context, parameters);
  if (path == "/calls") return CallsPage(context, parameters);
  if (path == "/calls.csv") return CallsCsv(context, parameters);
  if (path == "/rejected") return RejectedPage(context, parameters);
  if (path == "/alerts") return AlertsPage(context, parameters);
  constexpr std::string_view kExtensions = "/extensions/";
  if (path.starts_with(kExtensions)) {
    const std::string_view segment = std::string_view(path).substr(kExtensions.size());
    // Looked for before decoding: "/extensions/12/3" is no page, while "/extensions/12%2F3" asks
    // for the extension "12/3".
    if (segment.find('/') != std::string_view::npos) return PlainAnswer(404, "no such page");
    // In a path '+' is an ordinary character, so it is not turned into a space.
    const auto extension = PercentDecode(segment, false);
    if (!extension) return PlainAnswer(400, "the extension in the path has a broken %-escape");
    return ExtensionPage(context, *extension, parameters);
  }
  return PlainAnswer(404, "no such page");
}

// The page reads one snapshot of the database, however many queries it runs.
static Response InReadTransaction(StoreReader& db, const std::function<Response()>& build) {
  // The snapshot lasts only while `build` runs. What it leaves in response.more is called later,
  // outside this transaction.
  std::string error;
  if (!db.BeginRead(error)) return DatabaseTrouble();
  Response response = build();
  db.EndRead();
  return response;
}

static bool TooLarge(const Request& request) {
  size_t headerBytes = 0;
  // Each header costs its name, its value and 4 bytes more, so even empty headers use up the
  // allowance: "Host" with "ab" counts 10.
  for (const auto& [name, value] : request.headers) headerBytes += name.size() + value.size() + 4;
  // A body is held to the query's limit because the login and logout forms are read with
  // ParseQuery, which refuses anything longer.
  return request.path.size() > kLongestPath || request.query.size() > kLongestQuery ||
         request.headers.size() > kMostHeaders || headerBytes > kLargestHeaders || request.body.size() > kLongestQuery;
}

// Refused requests of what is no page but is read under the pages' rules
// (serve's /metrics, a collector's --metrics): size, method, Host, then a
// login once one is needed (a session or HTTP Basic).
std::optional<Response> Refusal(const SiteSettings& settings, const Request& request) {
  if (TooLarge(request)) return PlainAnswer(413, "the request is too large");
  if (request.method != "GET" && request.method != "HEAD") return PlainAnswer(400, "only GET and HEAD are served");
  if (!HostAccepted(settings, request)) {
    return PlainAnswer(400, "this server answers only to the address it listens on (Host header)");
  }
  bool required = false;
  if (!LoginRequired(settings, required)) return DatabaseTrouble();
  if (!required) return std::nullopt;
  // A login is required here and there are no accounts, so the password is not empty and
  // Authorized really asks for it.
  if (settings.people == nullptr) {
    if (Authorized(settings, request)) return std::nullopt;
    Response response = PlainAnswer(401, "this server needs its password");
    response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"smdr-host\", charset=\"UTF-8\"");
    return response;
  }
  // Only the refusal matters here; the viewer that Admit found is dropped.
  Admission admission = Admit(settings, request);
  if (admission.answer) return std::move(*admission.answer);
  return std::nullopt;
}

bool ReachesPages(const SiteSettings& settings, const Request& request) {
  return !TooLarge(request) && (request.method == "GET" || request.method == "HEAD") &&
         HostAccepted(settings, request) && Authorized(settings, request);
}

static Response StyleSheet() {
  Response response;
  response.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
  response.body = kStyleSheet;
  return response;
}

// Whether the page counts as an export (a file of calls) in the access log.
static const char* ActionOf(const Request& request) { return request.path == "/calls.csv" ? "export" : "page"; }

static Response Pages(StoreReader& db, const SiteSettings& settings, const Request& request, const Viewer& viewer) {
  const PageContext context{db, settings, viewer};
  // Stays without a mutex when no reader lock is configured; owns_lock is then false and nothing
  // is unlocked.
  std::unique_lock<std::mutex> hold;
  if (settings.readerLock != nullptr) hold = std::unique_lock<std::mutex>(*settings.readerLock);
  Response response = InReadTransaction(db, [&context, &request] { return Route(context, request); });
  if (hold.owns_lock()) hold.unlock();
  // The remaining pieces are fetched after the lock and the transaction are gone, so each one gets
  // a read transaction of its own and may see newer data than the last. The original function is
  // moved out first because its wrapper takes its place, and it is captured by value to live as
  // long as the response.
  if (response.more) {
    auto more = std::move(response.more);
    StoreReader* reader = &db;
    response.more = [reader, more](std::string& out) {
      std::string error;
      if (!reader->BeginRead(error)) return false;
      const bool again = more(out);
      reader->EndRead();
      return again;
    };
  }
  // Only successful visits of someone signed in are logged. Health probes are left out.
  if (viewer.signedIn() && request.path != "/healthz" && response.status < 400) {
    LogAccess(settings, request, viewer.name, ActionOf(request), context.rows);
  }
  return response;
}

static Response Answer(StoreReader& db, const SiteSettings& settings, const Request& request) {
  if (TooLarge(request)) return PlainAnswer(413, "the request is too large");
  const bool post = request.method == "POST";
  if (request.method != "GET" && request.method != "HEAD" && !post) {
    return PlainAnswer(400, "only GET, HEAD and POST (of the login and logout forms) are served");
  }
  const bool signInPath = request.path == "/login" || request.path == "/logout";
  if (post && !signInPath) return PlainAnswer(400, "only GET and HEAD are served");
  if (!HostAccepted(settings, request)) {
    return PlainAnswer(400, "this server answers only to the address it listens on (Host header)");
  }
  // Nothing in it but the look of the pages, the login page's too.
  if (request.path == "/style.css") return StyleSheet();
  bool required = false;
  // False means the accounts could not be read. That must not pass for "no login needed", so the
  // request ends here.
  if (!LoginRequired(settings, required)) return DatabaseTrouble();
  if (!required) {
    if (signInPath) return post ? PlainAnswer(404, "no such page") : PlainAnswer(404, "no login is needed here");
    return Pages(db, settings, request, Viewer());
  }
  // Without a store of accounts (the fuzz target) the one password guards
  // every page, over HTTP Basic only.
  if (settings.people == nullptr) {
    if (!Authorized(settings, request)) {
      Response response = PlainAnswer(401, "this server needs its password");
      response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"smdr-host\", charset=\"UTF-8\"");
      return response;
    }
    if (signInPath) return PlainAnswer(404, "no such page");
    return Pages(db, settings, request, Viewer());
  }
  // Both paths come before Admit, which sends a browser without a session to /login and would do
  // so without end. Logging out takes a POST, so merely following a link ends no session.
  if (request.path == "/login") return post ? LoginPost(settings, request) : LoginPage(settings, request);
  if (request.path == "/logout") return post ? LogoutPost(settings, request) : PlainAnswer(404, "no such page");
  // Admit fills exactly one of its two fields, so the viewer is there whenever the answer is not.
  Admission admission = Admit(settings, request);
  if (admission.answer) return std::move(*admission.answer);
  return Pages(db, settings, request, *admission.viewer);
}

// A HEAD request is built like a GET, so its status and headers match, and only then loses its
// body and its further pieces. The security headers come last to cover refusals and errors as
// well.
Response HandleRequest(StoreReader& db, const SiteSettings& settings, const Request& request) {
  Response response = Answer(db, settings, request);
  if (request.method == "HEAD") {
    response.body.clear();
    response.more = nullptr;
  }
  AddSecurityHeaders(response);
  return response;
}

}  // namespace smdr::host::web
