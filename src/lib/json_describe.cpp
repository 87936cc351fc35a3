/*
 * Turns a JSON value into a short phrase naming its kind and, for scalars, its value, then wraps
 * that phrase in "invalid type" or "invalid value" messages. Floats go through format_float, which
 * uses fixed notation and always shows a fraction. Strings are quoted by debug_quoted.
 */
#include "lib/json_describe.hpp"

#include "lib/debug_quote.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ombrevia {

// NaN and the infinities are named in words before to_chars is reached. The 512-byte buffer holds
// the fixed form of any finite double, whose largest has about 309 integer digits.
std::string format_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    // A whole value gains a fraction, so 3.0 is written "3" and becomes "3.0".
    if (out.find('.') == std::string::npos)
        out += ".0";
    return out;
}

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    // Discarded values read as null, and binary shares "sequence" with arrays. The return after
    // the switch covers values outside the enum.
    switch (value.type()) {
    case T::null:
    case T::discarded:
        return "null";
    case T::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
        return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string:
        return "string " + debug_quoted(value.get_ref<const std::string&>());
    case T::array:
    case T::binary:
        return "sequence";
    case T::object:
        return "map";
    }
    return "null";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
    return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

} // namespace ombrevia
