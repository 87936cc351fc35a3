#pragma once
// The shell's plug-ins, in the order they were added, and the route of the page's "plugin:"
// calls to them. Every call is checked against the main window's permission set before it
// runs; a granted operation that nothing here carries answers that it is not available.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "calls/invocation.hpp"
#include "permissions/scopes.hpp"

namespace ombrevia {
class AppHandle;
}

namespace ombrevia::shell {

class PageListeners;

// What the operations may use of the running application; in place once the window exists.
struct PluginHost {
    AppHandle* app = nullptr;
    const acl::Scopes* scopes = nullptr;
    GtkWindow* window = nullptr;        // the parent of dialogs
    PageListeners* listeners = nullptr; // what the page's listeners wait for
};

// One call of an operation, made on the main thread. The responder may go to another thread.
struct PluginCall {
    const PluginHost& host;
    std::string_view key;
    const Payload& payload;
    Responder respond;
};

using Operation = std::function<void(PluginCall&)>;

struct Plugin {
    explicit Plugin(std::string plugin_name, std::string script = {})
        : name(std::move(plugin_name)), page_script(std::move(script)) {}

    Plugin& operation(std::string op, Operation body) {
        operations.insert_or_assign(std::move(op), std::move(body));
        return *this;
    }

    std::string name;
    std::string page_script; // injected into the page at document start; empty for none
    std::map<std::string, Operation, std::less<>> operations;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

inline bool is_plugin_call(std::string_view name) {
    return name.starts_with(kPluginPrefix);
}

class PluginRouter {
  public:
    // The shell core's own modules, which the app builder adds first: they are found before
    // the plug-ins and their page scripts are not injected.
    void add_core(Plugin module) { core_.push_back(std::move(module)); }
    void add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }
    // The added plug-ins, whose page scripts the bridge injects.
    const std::vector<Plugin>& plugins() const { return plugins_; }

    // Main thread, before the page loads.
    void attach(PluginHost host) { host_ = host; }

    // Answers the invocation exactly once.
    void route(Invocation& invocation) const;

  private:
    const Operation* find(std::string_view plugin, std::string_view operation) const;

    std::vector<Plugin> core_;
    std::vector<Plugin> plugins_;
    PluginHost host_;
};

} // namespace ombrevia::shell
