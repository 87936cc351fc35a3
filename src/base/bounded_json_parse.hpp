#pragma once
// Parses JSON text that another program wrote, refusing it at the first array or object that
// nests deeper than a limit, before anything deeper is built. nlohmann's parser does not recurse,
// but copying and writing out a value do, once per level: the deeper parts must never exist.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json_depth.hpp"

namespace ombrevia {

enum class JsonFault { NotJson, TooDeep };

// The value, or why there is none. Text that is both malformed and too deep is TooDeep when the
// depth is passed before the fault is reached.
std::variant<nlohmann::ordered_json, JsonFault>
parse_json_within(std::string_view text, std::size_t depth_limit = kJsonDepthLimit);

// Valid JSON text, checked by json_fault_in, passed on as it is.
struct JsonText {
    std::string text;
};

// Why text is not JSON within depth_limit, or nullopt when it is; builds no value, so it costs
// little beyond the text. on_member_name, when given, is told each member name of a top-level
// object.
std::optional<JsonFault>
json_fault_in(std::string_view text, std::size_t depth_limit = kJsonDepthLimit,
              const std::function<void(const std::string&)>& on_member_name = {});

} // namespace ombrevia
