#pragma once
// The plug-in operations the main window's page may call. The application's own commands are
// not in it: every one of them may be invoked.
#include <span>
#include <string>
#include <string_view>

namespace ombrevia::acl {

// Every granted key, "plugin:NAME|OPERATION".
std::span<const std::string_view> granted_keys();
bool is_granted(std::string_view key);
std::string refusal_text(std::string_view key);

} // namespace ombrevia::acl
