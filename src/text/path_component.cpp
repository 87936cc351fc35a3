/*
 * Checks names and folder paths taken from the page before they are joined to a folder.
 * check_plain_file_name accepts one name only, and check_relative_folder accepts only paths that
 * stay below their base. names_no_path flags text that holds a NUL byte.
 */
#include "text/path_component.hpp"

#include <string>

namespace ombrevia {

Result<void> check_plain_file_name(std::string_view name) {
    const bool plain = !name.empty() && name != "." && name != ".." &&
                       name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
    if (!plain)
        return Err{"Invalid file name: " + std::string(name)};
    return {};
}

bool names_no_path(std::string_view text) {
    // True means the text does hold a NUL.
    return text.find('\0') != std::string_view::npos;
}

Result<void> check_relative_folder(std::string_view path) {
    const auto refuse = [&] { return Err{"Invalid folder: " + std::string(path)}; };
    if (path.starts_with('/') || path.starts_with('\\') ||
        path.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos)
        return refuse();
    std::size_t start = 0;
    // Using <= lets an empty path or a trailing separator produce one final empty part. For
    // "a/../b" the parts are "a", "..", "b", and the second one is refused.
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        // When no separator is left, npos takes the rest of the path as the last part.
        const auto part = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..")
            return refuse();
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return {};
}

} // namespace ombrevia
