/*
 * Compares device and inode numbers from lstat of the path and fstat of the descriptor; any
 * failing call counts as different.
 */
#include "platform/same_file.hpp"

#include <sys/stat.h>

namespace ombrevia::platform {

bool names_opened(const std::filesystem::path& path, int fd) {
    struct stat named {
    }, opened{};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

} // namespace ombrevia::platform
