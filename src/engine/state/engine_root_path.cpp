#include "engine/state/engine_root_path.hpp"

#include "text/path_component.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

fs::path absolute_root(const fs::path& root) {
    // Empty names the known but unset root; a NUL names no folder at all, and normalising it
    // would turn "a\0/../x" into a real folder.
    if (root.empty() || names_no_path(root.native()))
        return root;
    std::error_code ec;
    fs::path full = fs::absolute(root, ec);
    // Without a working folder to resolve against, the root stays as given.
    if (ec)
        full = root;
    full = full.lexically_normal();
    if (!full.has_filename() && full.has_relative_path())
        full = full.parent_path();
    return full;
}

} // namespace ombrevia
