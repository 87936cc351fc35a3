#pragma once
// Files made by name in one folder and nowhere else: the name is opened beneath the folder and
// a link at it is never followed, so a link planted in the engine tree cannot turn a write
// there into one outside it. The folder itself may be reached through links (model folders
// on another disk); only the last component is held to this.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia::platform {

enum class Creation {
    // Fails with the system's "File exists" when anything stands at the name.
    only_new,
    // A plain file of its own at the name is truncated. Anything else there (a link, a FIFO,
    // a device, a file that has other names as well) is removed and a new file made in its
    // place; a folder is the system's error.
    new_or_replaced,
};

// Opens name (one component) in folder for writing; a new file gets mode less the umask. On a
// failure, failed_errno (when given) receives the system's error number.
Result<UniqueFd> open_file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                     Creation how, mode_t mode = 0666, int* failed_errno = nullptr);

// The whole content of name in folder, made or replaced as new_or_replaced says.
Result<void> write_file_in_folder(const std::filesystem::path& folder, const std::string& name,
                                  std::string_view bytes, mode_t mode = 0666);

// The same for a path: its last component in the folder above it.
Result<void> write_file_no_follow(const std::filesystem::path& file, std::string_view bytes,
                                  mode_t mode = 0666);

} // namespace ombrevia::platform
