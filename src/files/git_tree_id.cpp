#include "files/git_tree_id.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/content_hash.hpp"
#include "files/pinned_check.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDigestText = "could not compute a SHA-1 digest";

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

std::string object_header(std::string_view kind, std::uint64_t size) {
    return std::string(kind) + " " + std::to_string(size) + '\0';
}

// The 20 bytes that name an object of this kind and body.
Result<std::string> object_id(std::string_view kind, std::string_view body) {
    ContentHash sha(ContentHash::Kind::sha1);
    sha.add(object_header(kind, body.size()));
    sha.add(body);
    std::string id = sha.bytes();
    if (id.empty())
        return Err{std::string(kNoDigestText)};
    return id;
}

Result<std::string> file_blob_id(const fs::path& file, const std::string& rel, bool& executable) {
    auto plain = open_plain_file(file);
    if (!plain)
        return Err{plain.error()};
    executable = plain->executable;
    ContentHash sha(ContentHash::Kind::sha1);
    sha.add(object_header("blob", plain->size));
    const auto read = hash_file_bytes(*plain, sha);
    if (!read)
        return Err{read.error()};
    // The header promised its size: a file that grew or shrank meanwhile has no one id.
    if (*read != plain->size)
        return Err{"Changed while it was read: " + rel};
    std::string id = sha.bytes();
    if (id.empty())
        return Err{std::string(kNoDigestText)};
    return id;
}

struct TreeEntry {
    std::string key; // the name, with "/" after a folder's, which is git's order
    std::string line;
};

// None for a folder with no file below it.
Result<std::optional<std::string>> tree_id(const fs::path& folder, const std::string& prefix) {
    std::vector<TreeEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fs_error(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().native();
        const std::string rel = prefix + name;
        const auto type = fs::symlink_status(path, ec).type();
        if (ec)
            return fs_error(ec);
        std::string mode;
        Result<std::string> id = Err{};
        if (type == fs::file_type::directory) {
            auto inner = tree_id(path, rel + "/");
            if (!inner)
                return Err{inner.error()};
            if (!*inner)
                continue;
            mode = "40000";
            id = std::move(**inner);
        } else if (type == fs::file_type::symlink) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec)
                return fs_error(ec);
            mode = "120000";
            id = object_id("blob", target.native());
        } else if (type == fs::file_type::regular) {
            bool executable = false;
            id = file_blob_id(path, rel, executable);
            mode = executable ? "100755" : "100644";
        } else {
            return Err{"Not a file, link or folder: " + rel};
        }
        if (!id)
            return Err{id.error()};
        const bool is_folder = type == fs::file_type::directory;
        entries.push_back({is_folder ? name + "/" : name, mode + " " + name + '\0' + *id});
    }
    if (ec)
        return fs_error(ec);
    if (entries.empty())
        return std::optional<std::string>();
    // Byte order: std::string compares its characters as unsigned.
    std::sort(entries.begin(), entries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.key < b.key; });
    std::string body;
    for (const auto& entry : entries)
        body += entry.line;
    auto id = object_id("tree", body);
    if (!id)
        return Err{id.error()};
    return std::optional<std::string>(std::move(*id));
}

} // namespace

Result<std::string> git_tree_id(const fs::path& top) {
    const auto id = tree_id(top, "");
    if (!id)
        return Err{id.error()};
    // A top folder with no file at all is git's empty tree.
    if (!*id) {
        const auto empty = object_id("tree", "");
        if (!empty)
            return Err{empty.error()};
        return hex_of(*empty);
    }
    return hex_of(**id);
}

Result<void> check_git_tree(std::string_view name, const fs::path& top, std::string_view expected) {
    return check_against_pin(name, "tree", git_tree_id(top), expected);
}

} // namespace ombrevia
