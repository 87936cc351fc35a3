#include "bridge/bridge_script.hpp"

namespace ombrevia::shell {

// The page's half with its placeholders, embedded by the build from bridge_page.js. Large texts
// go in parts both ways: many small messages are much faster than one large one. An upload part
// counts UTF-16 units, as String.slice does.
extern const std::string_view kBridgePageScript;

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

std::string bridge_script(std::string_view token, const nlohmann::json& config) {
    std::string script(kBridgePageScript);
    replace_all(script, "@TOKEN@", token);
    replace_all(script, "@CHANNEL@", kBridgeChannel);
    replace_all(script, "@EVENTS_CHANNEL@", kEventsChannel);
    // Last, so nothing in the configuration is taken for a placeholder.
    replace_all(script, "@CONFIG@", config.is_object() ? config.dump(-1, ' ', true) : "{}");
    return script;
}

} // namespace ombrevia::shell
