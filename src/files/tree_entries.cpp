/*
 * Lists one folder's entries without following links and tags each as file, link or folder. It
 * reads each link's target and builds each entry's path relative to the tree top from the caller's
 * prefix. Any other kind of entry, or any system error, ends the listing with a failure.
 */
#include "files/tree_entries.hpp"

#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

Result<std::vector<TreeEntry>> tree_entries(const fs::path& folder, const std::string& prefix) {
    const auto failed = [](const std::error_code& ec) {
        return Err{platform::os_error_text(ec.value())};
    };
    std::vector<TreeEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return failed(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        TreeEntry entry{TreeEntry::file, it->path(), it->path().filename().native(), {}, {}};
        entry.relative = prefix + entry.name;
        // symlink_status reports a link as a link, not as what it points at.
        const auto type = fs::symlink_status(entry.path, ec).type();
        if (ec)
            return failed(ec);
        if (type == fs::file_type::directory) {
            entry.kind = TreeEntry::folder;
        } else if (type == fs::file_type::symlink) {
            entry.kind = TreeEntry::link;
            entry.target = fs::read_symlink(entry.path, ec).native();
            if (ec)
                return failed(ec);
        } else if (type != fs::file_type::regular) {
            return Err{"Not a file, link or folder: " + entry.relative};
        }
        entries.push_back(std::move(entry));
    }
    // An error left by the last increment is reported here, after the loop ends.
    if (ec)
        return failed(ec);
    return entries;
}

} // namespace ombrevia
