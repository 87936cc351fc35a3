#include "base/json_depth.hpp"

#include <utility>
#include <vector>

namespace ombrevia {

bool nests_deeper_than(const nlohmann::json& value, std::size_t limit) {
    // Each container with its own depth; scalars are depth 0 and never pushed.
    std::vector<std::pair<const nlohmann::json*, std::size_t>> open;
    if (value.is_structured())
        open.emplace_back(&value, 1);
    while (!open.empty()) {
        const auto [container, depth] = open.back();
        open.pop_back();
        if (depth > limit)
            return true;
        for (const auto& element : *container)
            if (element.is_structured())
                open.emplace_back(&element, depth + 1);
    }
    return false;
}

} // namespace ombrevia
