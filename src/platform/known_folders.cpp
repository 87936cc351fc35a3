/*
 * Resolves folders from the environment, falling back to the password database for the home folder
 * and to /tmp for temporary files.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace ombrevia::platform {

namespace {

Result<std::filesystem::path> data_home() {
    // Only an absolute XDG_DATA_HOME is taken; an empty or relative one is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    if (!home || !*home)
        return Err{"could not determine the application data folder: no home folder"};
    return std::filesystem::path(home) / ".local" / "share";
}

} // namespace

Result<std::filesystem::path> app_data_dir(std::string_view identifier) {
    auto base = data_home();
    if (!base)
        return base;
    return *base / std::string(identifier);
}

std::filesystem::path temp_folder() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    // Any lookup error falls back to /tmp.
    return ec ? std::filesystem::path("/tmp") : temp;
}

} // namespace ombrevia::platform
