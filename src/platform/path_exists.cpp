/*
 * Uses stat, so a dangling link or any stat error reads as absent.
 */
#include "platform/path_exists.hpp"

#include <sys/stat.h>

namespace ombrevia::platform {

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace ombrevia::platform
