#pragma once
// A text in double quotes with its quote, backslash and control characters escaped, as error
// reasons and progress lines show paths and values; bytes that are not UTF-8 appear as \xNN.
#include <string>
#include <string_view>

namespace ombrevia {

std::string debug_quoted(std::string_view text);

} // namespace ombrevia
