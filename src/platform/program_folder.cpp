/*
 * Reads the /proc/self/exe link, which names the running executable on Linux; a failed read
 * returns the system's error text.
 */
#include "platform/program_folder.hpp"

#include "platform/os_error.hpp"

namespace ombrevia::platform {

Result<std::filesystem::path> program_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Err{os_error_text(ec.value())};
    return exe.parent_path();
}

} // namespace ombrevia::platform
