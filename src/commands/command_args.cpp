/*
 * Reads command arguments out of an invocation payload. Each getter first finds the key through
 * lookup, then checks the value's type or range, and words its failures with the command's name.
 * The object holds only a view of the command name and a reference to the payload, so both must
 * outlive it.
 */
#include "commands/command_args.hpp"

#include <limits>

#include "base/json_depth.hpp"
#include "text/json_describe.hpp"

namespace ombrevia {

using nlohmann::json;

Result<const json*> CommandArgs::lookup(std::string_view key) const {
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload_))
        return Err{"command " + std::string(command_) + " expected a value for key " +
                   std::string(key) + " but the IPC call used a bytes payload"};
    const json& body = std::get<json>(payload_);
    // A JSON body that is not an object has no keys, so every key counts as absent and the
    // required getters report it missing.
    if (!body.is_object())
        return static_cast<const json*>(nullptr);
    auto it = body.find(key);
    // The pointer refers into the payload and stays valid only as long as the payload does.
    return it == body.end() ? nullptr : &*it;
}

Err CommandArgs::missing(std::string_view key) const {
    return Err{"command " + std::string(command_) + " missing required key " + std::string(key)};
}

Err CommandArgs::invalid(std::string_view key, const std::string& reason) const {
    return Err{"invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: " + reason};
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found)
        return missing(key);
    if (!(*found)->is_string())
        return invalid(key, invalid_type(**found, "a string"));
    return (*found)->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    // An explicit null is taken as absent, the same as a missing key.
    if (!*found || (*found)->is_null())
        return std::optional<std::string>{};
    if (!(*found)->is_string())
        return invalid(key, invalid_type(**found, "a string"));
    return std::optional<std::string>{(*found)->get<std::string>()};
}

Result<std::int32_t> CommandArgs::i32(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found)
        return missing(key);
    const json& v = **found;
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // Non-negative integers are held as unsigned, so only the upper bound needs checking.
    // 3000000000 exceeds 2147483647 and fails as an invalid value, while -5 takes the signed
    // branch and passes.
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi))
            return invalid(key, invalid_value(v, "i32"));
        return static_cast<std::int32_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < lo || n > hi)
            return invalid(key, invalid_value(v, "i32"));
        return static_cast<std::int32_t>(n);
    }
    // Floating-point numbers, whole ones such as 2.0 included, fail as the wrong type, as does
    // every other type.
    return invalid(key, invalid_type(v, "i32"));
}

Result<json> CommandArgs::any(std::string_view key) const {
    auto found = lookup(key);
    if (!found)
        return Err{found.error()};
    if (!*found)
        return missing(key);
    // The value is copied here and written out later, both recursing once per level.
    if (nests_deeper_than(**found, kJsonDepthLimit))
        return invalid(key, "recursion limit exceeded");
    return **found;
}

} // namespace ombrevia
