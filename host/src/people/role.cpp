/*
 * Turns roles into their names and back through the same switch, so both directions agree;
 * matching is case-sensitive, and unknown text gives nullopt.
 */
#include "people/role.h"

namespace smdr::host::people {

const char* RoleName(Role role) {
  switch (role) {
    case Role::kAdmin: return "admin";
    case Role::kManager: return "manager";
    case Role::kViewer: return "viewer";
  }
  return "viewer";
}

std::optional<Role> RoleNamed(std::string_view name) {
  for (const Role role : {Role::kAdmin, Role::kManager, Role::kViewer}) {
    if (name == RoleName(role)) return role;
  }
  return std::nullopt;
}

}  // namespace smdr::host::people
