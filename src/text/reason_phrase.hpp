#pragma once
#include <string>
#include <string_view>

namespace ombrevia {

// The standard reason phrase of an HTTP status code; empty for a code without one.
std::string_view reason_phrase(int status);

// "{code} {phrase}", or "{code} <unknown status code>".
std::string status_line_text(int status);

} // namespace ombrevia
