#pragma once
// The shell's plug-ins, in the order they were added, and the route of the page's "plugin:"
// calls to them. No operation is granted yet: every key is refused as the permission set
// refuses an operation it does not hold.
#include <string>
#include <string_view>
#include <vector>

#include "lib/invocation.hpp"

namespace ombrevia::shell {

struct Plugin {
    std::string name;
    std::string page_script; // injected into the page at document start; empty for none
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_call(std::string_view name) {
    return name.starts_with(kPluginPrefix);
}

class PluginRouter {
  public:
    void add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
    const std::vector<Plugin>& plugins() const { return plugins_; }

    // Answers the invocation exactly once.
    void route(Invocation& invocation) const;

  private:
    std::vector<Plugin> plugins_;
};

} // namespace ombrevia::shell
