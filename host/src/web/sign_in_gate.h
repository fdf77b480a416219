// Who is asking, once any account exists (or serve has --password-file):
// a browser's session cookie or HTTP Basic for scripts, both checked
// against the same accounts with the same slow-down; the login form (GET
// and POST /login) and the logout (POST /logout, with its session's form
// token). A browser without a session is sent to the login page, anything
// else gets 401 and the Basic challenge.
#pragma once

#include <optional>
#include <string>

#include "web/exchange.h"
#include "web/viewer.h"

namespace smdr::host::web {

// Whether the pages need a login: the settings' password, or an account in
// the store. False when the store could not be read (then 503).
bool LoginRequired(const SiteSettings& settings, bool& required);

// The viewer of a request that needs a login, or the answer it gets instead
// (401, 429, or a browser's way to the login page). Needs settings.people.
struct Admission {
  std::optional<Viewer> viewer;
  std::optional<Response> answer;
};
Admission Admit(const SiteSettings& settings, const Request& request);

// GET and POST /login, POST /logout.
Response LoginPage(const SiteSettings& settings, const Request& request);
Response LoginPost(const SiteSettings& settings, const Request& request);
Response LogoutPost(const SiteSettings& settings, const Request& request);

// A row of the access log for what `viewer` asked and got (logged only when
// the pages are behind a login).
void LogAccess(const SiteSettings& settings, const Request& request, const std::string& user, const char* action,
               std::optional<int64_t> rows);

}  // namespace smdr::host::web
