#pragma once
#include <string>
#include <string_view>

namespace ombrevia {

// Every byte outside the RFC 3986 unreserved set (letters, digits, "-", ".", "_", "~") as "%XX",
// so a value stays one path segment or one query component whatever it holds.
std::string percent_encode(std::string_view value);

} // namespace ombrevia
