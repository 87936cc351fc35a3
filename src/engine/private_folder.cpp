/*
 * Creates and removes PrivateFolder's uniquely named folder.
 */
#include "engine/private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

Result<PrivateFolder> PrivateFolder::make(const fs::path& parent, std::string_view prefix) {
    // mkdtemp picks a name nobody holds and makes the folder with mode 0700.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp overwrites the XXXXXX in the buffer, so pattern then holds the real folder name.
    if (::mkdtemp(pattern.data()) == nullptr)
        return Err{platform::os_error_text(errno)};
    return PrivateFolder(fs::path(pattern));
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

// Removal errors are dropped into ec, so destruction never throws and a folder that cannot be
// removed stays.
PrivateFolder::~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

} // namespace ombrevia
