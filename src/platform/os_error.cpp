#include "platform/os_error.hpp"

#include <cstring>

namespace ombrevia::platform {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be the buffer.
    const char* message = ::strerror_r(error_number, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

} // namespace ombrevia::platform
