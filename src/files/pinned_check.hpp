#pragma once
// What an unpacked source tree measures, held against what its pin says.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// Ok when they are equal. Otherwise the refusal names the source, what was measured ("content
// digest", "tree") and both values; a measure that failed is a refusal as well.
Result<void> check_against_pin(std::string_view name, std::string_view measure,
                               const Result<std::string>& actual, std::string_view expected);

} // namespace ombrevia
