#pragma once
#include <string>

namespace ombrevia::platform {

// The display text of an operating-system error: "{message} (os error {number})".
std::string os_error_text(int error_number);

} // namespace ombrevia::platform
