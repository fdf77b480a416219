// Who asks for a page: signed in (by the login form or HTTP Basic), or
// nobody where no account is kept and every page is open.
#pragma once

#include <string>

#include "people/role.h"
#include "query/scope.h"

namespace smdr::host::web {

struct Viewer {
  std::string name;  // empty: nobody signed in
  people::Role role = people::Role::kAdmin;
  Scope scope;            // what of the calls they may see
  std::string formToken;  // of their session (for the logout form); empty over HTTP Basic
  bool signedIn() const { return !name.empty(); }
};

}  // namespace smdr::host::web
