/*
 * Turns a JSON value into the short phrase that argument errors quote, such as "integer `5`" or
 * "floating point `0.5`". format_float writes a double with the shortest digits that round-trip,
 * in plain positional form. describe_json_value picks the phrase from the value's type.
 * invalid_type and invalid_value put that phrase into the message "invalid <kind>: <phrase>,
 * expected <expected>".
 */
#include "text/json_describe.hpp"

#include "text/debug_quote.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace ombrevia {

// The shortest digits that read back as the same number, written out without an exponent:
// 2^64 reads "18446744073709552000.0", not its exact expansion "18446744073709551616.0", which
// a fixed-format conversion picks because it is no longer.
std::string format_float(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Scientific form gives the shortest round-trip digits with exactly one digit before the
    // point, so the digits and the exponent can be pulled apart. For example 2^64 gives
    // "1.8446744073709552e+19".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto e = text.find('e');
    std::string out;
    std::string_view mantissa = text.substr(0, e);
    if (mantissa.starts_with('-')) {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa)
        if (c != '.')
            digits += c;
    int exponent = 0;
    // The exponent is written with a sign, and from_chars does not accept a leading '+', so the
    // parse starts past it. A '-' is left for from_chars to read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    // The digits stand for d.ddd × 10^exponent: the point goes after exponent + 1 of them.
    const int point = exponent + 1;
    // A value below one, for example 0.0015 ("1.5e-03"): the digits are "15" and point is -2, so
    // two zeros go after "0." and the result is "0.0015".
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // A whole number is padded with zeros and ends in ".0". For 2^64 there are 17 digits and
        // point is 20, so three zeros are added. For 0 ("0e+00") point is 1, which gives "0.0",
        // and for -0 it gives "-0.0".
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // Otherwise the point falls inside the digits: 12.5 is "1.25e+01", point is 2, and the
        // result is "12.5".
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
    case T::null:
    // A discarded value, which the parser uses for a dropped element, is reported the same way as
    // null.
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
    // Binary data is named "sequence", the same as an array.
    case T::binary:
        return "sequence";
    case T::object:
        return "map";
    }
    // Reached only for a type value outside the enumerators handled above.
    return "null";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    // For example, a found 5 with expected "a string" gives "invalid type: integer `5`, expected a
    // string".
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
    return "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected);
}

} // namespace ombrevia
