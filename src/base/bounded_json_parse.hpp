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

enum class JsonFault { NotJson, TooDeep, TooManyMembers };

// The most members one object of a built value may have. An ordered value finds each new member
// name by a search through those before it, so an object of a million members would take hours
// to build; the largest object of a real engine message holds one entry per node of a graph.
inline constexpr std::size_t kJsonMembersLimit = 10000;

// The value, or why there is none. Text that is both malformed and too deep (or too wide) is
// refused for the bound it passes first.
std::variant<nlohmann::ordered_json, JsonFault>
parse_json_within(std::string_view text, std::size_t depth_limit = kJsonDepthLimit,
                  std::size_t members_limit = kJsonMembersLimit);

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
