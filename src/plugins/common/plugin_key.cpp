/*
 * Splits a plug-in call key at its first "|" after the "plugin:" prefix, and builds the answer
 * text for operations that are not carried.
 */
#include "plugins/common/plugin_key.hpp"

namespace ombrevia::plugins {

std::optional<PluginKey> parse_plugin_key(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix))
        return std::nullopt;
    key.remove_prefix(prefix.size());
    auto bar = key.find('|');
    // For "plugin:a|b|c" the plugin is "a" and the operation "b|c"; "plugin:|x" and "plugin:a|"
    // give nothing.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size())
        return std::nullopt;
    return PluginKey{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

std::string not_available_text(std::string_view key) {
    return std::string(key) + " is not available in this application";
}

} // namespace ombrevia::plugins
