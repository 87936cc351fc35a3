#pragma once
// How deep a JSON value nests, found without recursion. Copying or writing a value recurses
// once per level, so a value nested deeper than the stack allows must be refused before that.
#include <cstddef>
#include <nlohmann/json.hpp>

namespace ombrevia {

// Arrays and objects inside one another: far more than a prompt graph uses, far fewer than a
// thread's stack can copy and write.
inline constexpr std::size_t kJsonDepthLimit = 128;

bool nests_deeper_than(const nlohmann::json& value, std::size_t limit);

} // namespace ombrevia
