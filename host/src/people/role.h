// What a person may do and see. An admin sees every call and whole numbers;
// a manager and a viewer see their scope (departments, sites), with as many
// of a number's last digits hidden as the settings give their role.
#pragma once

#include <optional>
#include <string_view>

namespace smdr::host::people {

enum class Role { kAdmin, kManager, kViewer };

const char* RoleName(Role role);
std::optional<Role> RoleNamed(std::string_view name);

}  // namespace smdr::host::people
