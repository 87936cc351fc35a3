/*
 * Adds unsigned id arguments and a raw JSON argument to CommandArgs, built on its lookup and error
 * helpers.
 */
#include "plugins/common/plugin_args.hpp"

#include "text/json_describe.hpp"

namespace ombrevia::plugins {

using nlohmann::json;

namespace {

// 2^53 - 1, the bound the header gives for ids.
constexpr std::uint64_t kLargestExact = 9007199254740991ULL;

} // namespace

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
    // An absent key and an explicit null both give an empty optional, not an error.
    if (!*found || (*found)->is_null())
        return std::optional<std::uint64_t>{};
    const json& value = **found;
    if (!value.is_number_integer())
        return invalid(key, invalid_type(value, "u64"));
    // An unsigned value is checked against the bound; a signed one is rejected only when negative,
    // so -1 fails as a value, not as a type.
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > kLargestExact
                                   : value.get<std::int64_t>() < 0)
        return invalid(key, invalid_value(value, "u64"));
    return std::optional<std::uint64_t>{value.get<std::uint64_t>()};
}

Result<json> PluginArgs::optional_any(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    return *found ? **found : json(nullptr);
}

} // namespace ombrevia::plugins
