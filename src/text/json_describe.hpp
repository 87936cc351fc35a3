#pragma once
// How argument errors name the JSON value that was found ("integer `5`", "string \"x\"", ...).
#include <nlohmann/json.hpp>
#include <string>

namespace ombrevia {

std::string describe_json_value(const nlohmann::json& value);
// Shortest round-trip digits in positional notation, with ".0" for a whole number.
std::string format_float(double value);

std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_value(const nlohmann::json& found, std::string_view expected);

} // namespace ombrevia
