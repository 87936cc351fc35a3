#pragma once
// Readable names for table cases: "3_modelId_2147483648" says which row failed where "/3" does
// not. The row number keeps names unique when two rows read alike.
#include <cstddef>
#include <string>
#include <string_view>

namespace ombrevia::test {

inline std::string case_name(std::size_t row, std::string_view text) {
    constexpr std::size_t kLimit = 48;
    std::string name = std::to_string(row);
    bool gap = true;
    for (const char c : text) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == '-' && gap) {
            name += "_minus";
            continue;
        }
        if (word) {
            if (gap)
                name += '_';
            name += c;
        }
        gap = !word;
        if (name.size() >= kLimit)
            break;
    }
    return name;
}

} // namespace ombrevia::test
