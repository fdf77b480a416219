/*
 * Settles who is asking and runs the login and logout forms. Admit tries the Authorization header,
 * then the session cookie, and otherwise sends a browser to /login and anything else a 401. The
 * login form carries a token that must match a cookie set with it; LoginPost checks the pair,
 * signs in and starts a session, whose own token later proves the logout form. Accounts, sessions
 * and the access log live in settings.people, which must not be null for Admit and the form posts.
 */
#include "web/sign_in_gate.h"

#include <mutex>

#include "people/access_log.h"
#include "people/password_hash.h"
#include "people/people_settings.h"
#include "people/session_token.h"
#include "people/sessions.h"
#include "people/sign_in.h"
#include "web/basic_auth.h"
#include "web/cookies.h"
#include "web/page_layout.h"
#include "web/pages.h"
#include "web/query_string.h"

namespace smdr::host::web {

namespace {

bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Gives the first header of that name, or null when there is none; an empty header is still found.
// The pointer is valid only as long as the request.
const std::string* HeaderOf(const Request& request, const char* name) {
  for (const auto& [header, value] : request.headers) {
    if (SameName(header, name)) return &value;
  }
  return nullptr;
}

// A browser asking for a page to show (not a script asking for a file).
bool WantsPage(const Request& request) {
  const std::string* accept = HeaderOf(request, "Accept");
  return (request.method == "GET" || request.method == "HEAD") && accept != nullptr &&
         accept->find("text/html") != std::string::npos;
}

// After a 303 the browser fetches the target with GET, so reloading the page does not send the
// login form again.
Response Redirect(const std::string& location) {
  Response response;
  response.status = 303;
  response.headers.emplace_back("Location", location);
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = "see " + location + "\n";
  return response;
}

// Where to go after the login: a path of this server only, never another's.
std::string SafeNext(const std::string& next) {
  // Browsers take "//host" and "/\host" for another server, so a second slash or backslash is
  // refused; "/" alone passes.
  if (next.empty() || next.size() > 1024 || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) {
    return "/";
  }
  for (const char c : next) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes and blanks have no place in a Location header, and browsers read a backslash
    // as a slash.
    if (byte < 0x21 || byte == 0x7F || c == '\\') return "/";
  }
  // Coming back to the login or logout path would lead nowhere useful. The prefix test also
  // catches "/login?next=...".
  if (next.starts_with("/login") || next.starts_with("/logout")) return "/";
  return next;
}

// The request's own target, to come back to after the login.
std::string TargetOf(const Request& request) {
  // The query stays encoded as it came. Link then encodes the whole target once more, so
  // "/calls?site=a" travels as "%2Fcalls%3Fsite%3Da" and comes out of ParseQuery intact.
  return request.query.empty() ? request.path : request.path + "?" + request.query;
}

Response Challenge() {
  Response response = PlainAnswer(401, "this server needs a login: the login page, or HTTP Basic with an account");
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"smdr-host\", charset=\"UTF-8\"");
  return response;
}

Response TooSoon(int64_t seconds) {
  Response response = PlainAnswer(429, "too many failed logins for this account or from this address: try again in " +
                                           std::to_string(seconds) + " s");
  response.headers.emplace_back("Retry-After", std::to_string(seconds));
  return response;
}

Viewer ViewerOf(const SiteSettings& settings, const people::Account& account, const std::string& token) {
  Viewer viewer;
  viewer.name = account.name;
  viewer.role = account.role;
  viewer.scope = people::ScopeOf(account, settings.masks);
  // HTTP Basic has no session and passes an empty token, so its pages get no form token. With a
  // session it is derived from the session's token, as LogoutPost does to check it.
  if (!token.empty()) viewer.formToken = people::FormTokenOf(token);
  return viewer;
}

void Log(const SiteSettings& settings, const Request& request, const std::string& user, const char* action,
         const std::string& what, std::optional<int64_t> rows = std::nullopt) {
  if (settings.people == nullptr) return;
  std::string error;
  // The error stays here: an entry that cannot be written does not change the answer.
  people::AppendAccess(*settings.people, {people::NowSeconds(), user, request.address, action, what, rows}, error);
}

people::FileAdmin FileAdminOf(const SiteSettings& settings) { return people::FileAdmin{settings.password}; }

// A form posted from another site's page: refused whatever it carries. The
// browser says so in Sec-Fetch-Site; an older one by its Origin (which the
// pages' no-referrer policy makes "null": then the form's token decides).
bool CrossSite(const Request& request) {
  // When this header is there it decides alone. "none" means the user started the request, as from
  // the address bar; another subdomain's "same-site" is refused.
  if (const std::string* site = HeaderOf(request, "Sec-Fetch-Site")) return *site != "same-origin" && *site != "none";
  const std::string* origin = HeaderOf(request, "Origin");
  if (origin == nullptr || *origin == "null") return false;
  const std::string* host = HeaderOf(request, "Host");
  if (host == nullptr) return true;
  // Host names no scheme, so the origin may match it with either one.
  return *origin != "http://" + *host && *origin != "https://" + *host;
}

// Puts one fresh token in both the form and a cookie; a page of another site can make a browser
// post the form but cannot read the token to fill it in. Each new form replaces the cookie, so a
// form left open in an older tab becomes stale.
Response LoginForm(const SiteSettings& settings, const std::string& next, const std::string& problem, int status) {
  const std::string token = people::NewSessionToken();
  std::string body;
  HtmlWriter html(body);
  BeginPage(html, "Log in", Section::kNone);
  html.Markup("<form class=\"login panel\" method=\"post\" action=\"/login\" id=\"login\">");
  if (!problem.empty()) html.Markup("<p class=\"problem\" id=\"login-problem\">").Text(problem).Markup("</p>");
  html.Markup("<input type=\"hidden\" name=\"login_token\" value=\"").Text(token)
      .Markup("\"><input type=\"hidden\" name=\"next\" value=\"").Text(next)
      .Markup("\"><label>Name<input type=\"text\" name=\"user\" autocomplete=\"username\" required autofocus></label>"
              "<label>Password<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required>"
              "</label><button type=\"submit\">Log in</button></form>\n");
  EndPage(html);
  Response response = HtmlAnswer(std::move(body));
  response.status = status;
  response.headers.emplace_back("Set-Cookie", SetCookie(kLoginCookie, token, settings.secure));
  return response;
}

}  // namespace

bool LoginRequired(const SiteSettings& settings, bool& required) {
  // A configured password settles it without a read. Otherwise a login is needed as soon as one
  // account exists. The return value tells only whether that could be found out.
  required = !settings.password.empty();
  if (required || settings.people == nullptr) return true;
  const std::lock_guard<std::mutex> hold(settings.people->lock());
  std::string error;
  return people::AnyAccount(*settings.people, required, error);
}

Admission Admit(const SiteSettings& settings, const Request& request) {
  const int64_t now = people::NowSeconds();
  const int64_t nowMs = people::NowMilliseconds();
  std::string error;
  // A request with an Authorization header stands or falls by it: a wrong one is refused even when
  // a valid session cookie comes along.
  if (const std::string* authorization = HeaderOf(request, "Authorization")) {
    const std::optional<BasicCredentials> credentials = BasicCredentialsOf(*authorization);
    if (!credentials) return {std::nullopt, Challenge()};
    people::SignInOutcome outcome;
    const people::SignInRequest asked{credentials->user, credentials->password, request.address, true};
    if (!people::SignIn(*settings.people, FileAdminOf(settings), asked, nowMs, outcome, error)) {
      return {std::nullopt, DatabaseTrouble()};
    }
    switch (outcome.result) {
      case people::SignInResult::kSignedIn: return {ViewerOf(settings, outcome.account, ""), std::nullopt};
      case people::SignInResult::kTooSoon:
        // The log gets the name and the target, not the password that was tried.
        Log(settings, request, credentials->user, "login-refused", "HTTP Basic " + TargetOf(request));
        return {std::nullopt, TooSoon(outcome.retryAfterS)};
      case people::SignInResult::kWrong:
        Log(settings, request, credentials->user, "login-failed", "HTTP Basic " + TargetOf(request));
        return {std::nullopt, Challenge()};
    }
  }
  const std::string token = CookieValue(request, kSessionCookie);
  if (!token.empty()) {
    people::SessionState state = people::SessionState::kNone;
    people::Account account;
    if (!people::FindSession(*settings.people, FileAdminOf(settings), token, settings.limits, now, state, account,
                             error)) {
      return {std::nullopt, DatabaseTrouble()};
    }
    if (state == people::SessionState::kValid) return {ViewerOf(settings, account, token), std::nullopt};
    if (WantsPage(request)) {
      // Link leaves out empty values, so "ended" appears only for a session that has ended and not
      // for an unknown token. The dead cookie is cleared with the redirect, so the browser stops
      // sending it.
      Response back = Redirect(Link("/login", {{"ended", state == people::SessionState::kEnded ? "1" : ""},
                                               {"next", TargetOf(request)}}));
      back.headers.emplace_back("Set-Cookie", SetCookie(kSessionCookie, "", settings.secure, 0));
      return {std::nullopt, back};
    }
  }
  // Reached without a session cookie, or with a dead one when the client does not ask for a page.
  if (WantsPage(request)) return {std::nullopt, Redirect(Link("/login", {{"next", TargetOf(request)}}))};
  return {std::nullopt, Challenge()};
}

Response LoginPage(const SiteSettings& settings, const Request& request) {
  Parameters parameters;
  std::string error;
  if (!ParseQuery(request.query, parameters, error)) return PlainAnswer(400, error);
  std::string next, problem;
  // When a parameter is repeated, the last one wins.
  for (const auto& [name, value] : parameters) {
    if (name == "next") next = value;
    if (name == "ended" && value == "1") problem = "Your session has ended; log in again.";
    if (name == "logged_out" && value == "1") problem = "You are logged out.";
  }
  // Checked before any use, since it ends up in a Location header or in the form.
  next = SafeNext(next);
  // Already signed in: on to the page.
  const std::string token = CookieValue(request, kSessionCookie);
  // A session that is no longer valid is no error here; the form is simply shown.
  if (!token.empty()) {
    people::SessionState state = people::SessionState::kNone;
    people::Account account;
    if (!people::FindSession(*settings.people, FileAdminOf(settings), token, settings.limits, people::NowSeconds(),
                             state, account, error)) {
      return DatabaseTrouble();
    }
    if (state == people::SessionState::kValid) return Redirect(next);
  }
  return LoginForm(settings, next, problem, 200);
}

Response LoginPost(const SiteSettings& settings, const Request& request) {
  if (CrossSite(request)) return PlainAnswer(403, "a login form of another site is not taken");
  Parameters form;
  std::string error;
  // A posted form has the shape of a query string, so ParseQuery reads it under the same limits,
  // with '+' as a space.
  if (!ParseQuery(request.body, form, error)) return PlainAnswer(400, "the login form is malformed");
  std::string user, password, next, formToken;
  for (const auto& [name, value] : form) {
    if (name == "user") user = value;
    if (name == "password") password = value;
    if (name == "next") next = value;
    if (name == "login_token") formToken = value;
  }
  // Checked again although LoginPage did so: the hidden field comes back from the browser and may
  // hold anything.
  next = SafeNext(next);
  const std::string cookie = CookieValue(request, kLoginCookie);
  // The cookie must look like a token before the two are compared; otherwise a missing cookie and
  // a missing field, both empty, could count as a match. The answer is a new form with a new
  // token, so the user can simply try again.
  if (!people::IsSessionToken(cookie) || !people::SameSecret(formToken, cookie)) {
    return LoginForm(settings, next, "The login form was stale or came from elsewhere; log in here.", 403);
  }
  // Answered without calling SignIn, and so without an entry in the access log.
  if (user.empty() || password.empty() || password.size() > people::kLongestPassword) {
    return LoginForm(settings, next, "Give your name and password.", 400);
  }
  people::SignInOutcome outcome;
  const people::SignInRequest asked{user, password, request.address, false};
  const int64_t now = people::NowSeconds();
  const bool checked =
      people::SignIn(*settings.people, FileAdminOf(settings), asked, people::NowMilliseconds(), outcome, error);
  password.assign(password.size(), '\0');
  if (!checked) return DatabaseTrouble();
  switch (outcome.result) {
    case people::SignInResult::kTooSoon: {
      Log(settings, request, user, "login-refused", "login form");
      Response response = LoginForm(settings, next,
                                    "Too many failed logins: try again in " + std::to_string(outcome.retryAfterS) +
                                        " s.",
                                    429);
      response.headers.emplace_back("Retry-After", std::to_string(outcome.retryAfterS));
      return response;
    }
    case people::SignInResult::kWrong:
      Log(settings, request, user, "login-failed", "login form");
      // One message for both cases, so it does not tell whether the account exists.
      return LoginForm(settings, next, "Wrong name or password.", 403);
    case people::SignInResult::kSignedIn: break;
  }
  std::string token;
  // The session token is made only after the password was accepted, so a value the browser held
  // before the login does not become the session.
  if (!people::StartSession(*settings.people, outcome.account, request.address, now, token, error)) {
    return DatabaseTrouble();
  }
  // From here on the log uses the account's own name instead of what was typed.
  Log(settings, request, outcome.account.name, "login", "login form");
  Response response = Redirect(next);
  response.headers.emplace_back("Set-Cookie", SetCookie(kSessionCookie, token, settings.secure));
  // The login token has served its purpose; posting the same form again is then answered as stale.
  response.headers.emplace_back("Set-Cookie", SetCookie(kLoginCookie, "", settings.secure, 0));
  return response;
}

Response LogoutPost(const SiteSettings& settings, const Request& request) {
  if (CrossSite(request)) return PlainAnswer(403, "a form of another site is not taken");
  const std::string token = CookieValue(request, kSessionCookie);
  people::SessionState state = people::SessionState::kNone;
  people::Account account;
  std::string error;
  // Without a cookie the lookup is skipped and the state stays kNone, which leads to the redirect
  // below.
  if (!token.empty() && !people::FindSession(*settings.people, FileAdminOf(settings), token, settings.limits,
                                             people::NowSeconds(), state, account, error)) {
    return DatabaseTrouble();
  }
  // There is no session to end, so no form token is asked for.
  if (state != people::SessionState::kValid) return Redirect("/login");
  Parameters form;
  std::string formToken;
  // A body that cannot be parsed leaves the token empty, and the comparison below then refuses it.
  if (ParseQuery(request.body, form, error)) {
    for (const auto& [name, value] : form) {
      if (name == "form_token") formToken = value;
    }
  }
  // The expected value is computed from the session token, so no form token has to be stored.
  if (!people::SameSecret(formToken, people::FormTokenOf(token))) {
    Log(settings, request, account.name, "logout-refused", "a form token that is not the session's");
    return PlainAnswer(403, "this form does not belong to your session: nothing was done");
  }
  // The session is ended in the store before the cookie is cleared, so a copy of the cookie is of
  // no use afterwards. If the store fails, the browser keeps its cookie and can try again.
  if (!people::EndSession(*settings.people, token, error)) return DatabaseTrouble();
  Log(settings, request, account.name, "logout", "logout");
  Response response = Redirect("/login?logged_out=1");
  response.headers.emplace_back("Set-Cookie", SetCookie(kSessionCookie, "", settings.secure, 0));
  return response;
}

void LogAccess(const SiteSettings& settings, const Request& request, const std::string& user, const char* action,
               std::optional<int64_t> rows) {
  Log(settings, request, user, action, TargetOf(request), rows);
}

}  // namespace smdr::host::web
