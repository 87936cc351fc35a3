#pragma once
// The key of a plug-in call, "plugin:NAME|OPERATION", taken apart.
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia::plugins {

struct PluginKey {
    std::string plugin;
    std::string operation;
};

// Nothing for a name without the prefix, without "|", or with an empty part.
std::optional<PluginKey> parse_plugin_key(std::string_view key);

// What a granted operation that this application does not carry answers.
std::string not_available_text(std::string_view key);

} // namespace ombrevia::plugins
