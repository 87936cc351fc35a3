/*
 * Reads typed arguments out of a plug-in payload by key. Every reader starts with lookup, which
 * fails for a bytes payload and treats a missing key or a non-object body as absence. Each
 * required reader calls its optional form and turns absence into missing's error. Type and range
 * faults come from invalid_type or invalid_value, prefixed by invalid with the key and the
 * operation's name.
 */
#include "lib/plugins/plugin_args.hpp"

#include "lib/json_describe.hpp"

namespace ombrevia::plugins {

using nlohmann::json;

namespace {

// Upper bound accepted by optional_id for unsigned values.
constexpr std::uint64_t kLargestExact = 9007199254740991ULL;

} // namespace

Result<const json*> PluginArgs::lookup(std::string_view key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload_))
        return Err{"command " + std::string(operation_) + " expected a value for key " +
                   std::string(key) + " but the IPC call used a bytes payload"};
    const json& body = std::get<json>(payload_);
    // A non-object body has no keys, so a required key reports "missing" rather than a type error.
    if (!body.is_object())
        return static_cast<const json*>(nullptr);
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
}

Err PluginArgs::missing(std::string_view key) const {
    return Err{"command " + std::string(operation_) + " missing required key " + std::string(key)};
}

Err PluginArgs::invalid(std::string_view key, const std::string& reason) const {
    return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(operation_) +
               "`: " + reason};
}

Result<std::string> PluginArgs::text(std::string_view key) const {
    auto found = optional_text(key);
    if (!found)
        return Err{found.error()};
    // An explicit null counts as absent here too, so a required key set to null also reports
    // "missing".
    if (!*found)
        return missing(key);
    return std::move(**found);
}

Result<std::optional<std::string>> PluginArgs::optional_text(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found || (*found)->is_null())
        return std::optional<std::string>{};
    if (!(*found)->is_string())
        return invalid(key, invalid_type(**found, "a string"));
    return std::optional<std::string>{(*found)->get<std::string>()};
}

Result<std::uint64_t> PluginArgs::id(std::string_view key) const {
    auto found = optional_id(key);
    if (!found)
        return Err{found.error()};
    if (!*found)
        return missing(key);
    return **found;
}

Result<std::optional<std::uint64_t>> PluginArgs::optional_id(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found || (*found)->is_null())
        return std::optional<std::uint64_t>{};
    const json& value = **found;
    // This holds for signed and unsigned integers alike; a float such as 1.0 fails as an invalid
    // type.
    if (!value.is_number_integer())
        return invalid(key, invalid_type(value, "u64"));
    // Unsigned values above the bound fail, for example 9007199254740992. Signed values fail only
    // when negative, so -1 gives an invalid value.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > kLargestExact
                                   : value.get<std::int64_t>() < 0)
        return invalid(key, invalid_value(value, "u64"));
    return std::optional<std::uint64_t>{value.get<std::uint64_t>()};
}

Result<json> PluginArgs::optional_any(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    // An absent key comes back as a JSON null, so callers cannot tell it from an explicit null.
    // The found value is returned as a copy.
    return *found ? **found : json(nullptr);
}

} // namespace ombrevia::plugins
