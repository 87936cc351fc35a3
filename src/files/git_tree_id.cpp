#include "files/git_tree_id.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/content_hash.hpp"
#include "files/pinned_check.hpp"
#include "files/tree_entries.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

std::string object_header(std::string_view kind, std::uint64_t size) {
    return std::string(kind) + " " + std::to_string(size) + '\0';
}

// The 20 bytes that name an object of this kind and body.
Result<std::string> object_id(std::string_view kind, std::string_view body) {
    ContentHash sha(ContentHash::Kind::sha1);
    sha.add(object_header(kind, body.size()));
    sha.add(body);
    return sha.bytes();
}

Result<std::string> file_blob_id(const TreeEntry& entry, bool& executable) {
    auto plain = open_plain_file(entry.path);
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
        return Err{"Changed while it was read: " + entry.relative};
    return sha.bytes();
}

struct GitEntry {
    std::string key; // the name, with "/" after a folder's, which is git's order
    std::string line;
};

// None for a folder with no file below it.
Result<std::optional<std::string>> tree_id(const fs::path& folder, const std::string& prefix) {
    auto listed = tree_entries(folder, prefix);
    if (!listed)
        return Err{listed.error()};
    std::vector<GitEntry> entries;
    for (const auto& entry : *listed) {
        std::string mode;
        Result<std::string> id = Err{};
        if (entry.kind == TreeEntry::folder) {
            auto inner = tree_id(entry.path, entry.relative + "/");
            if (!inner)
                return Err{inner.error()};
            if (!*inner)
                continue;
            mode = "40000";
            id = std::move(**inner);
        } else if (entry.kind == TreeEntry::link) {
            mode = "120000";
            id = object_id("blob", entry.target);
        } else {
            bool executable = false;
            id = file_blob_id(entry, executable);
            mode = executable ? "100755" : "100644";
        }
        if (!id)
            return Err{id.error()};
        const bool is_folder = entry.kind == TreeEntry::folder;
        entries.push_back(
            {is_folder ? entry.name + "/" : entry.name, mode + " " + entry.name + '\0' + *id});
    }
    if (entries.empty())
        return std::optional<std::string>();
    // Byte order: std::string compares its characters as unsigned.
    std::sort(entries.begin(), entries.end(),
              [](const GitEntry& a, const GitEntry& b) { return a.key < b.key; });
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
    const auto named = *id ? Result<std::string>(**id) : object_id("tree", "");
    if (!named)
        return Err{named.error()};
    return hex_of(*named);
}

Result<void> check_git_tree(std::string_view name, const fs::path& top, std::string_view expected) {
    return check_against_pin(name, "tree", git_tree_id(top), expected);
}

} // namespace ombrevia
