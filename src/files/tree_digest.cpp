/*
 * Computes a SHA-256 digest of a folder tree. collect walks folders depth first through
 * tree_entries. It turns each regular file into a line holding that file's own content hash, and
 * each link into a line holding its target. tree_digest sorts those lines by relative path and
 * hashes them in that order, so the order in which folders list their entries does not change the
 * result. check_tree_digest compares the result with an expected pinned value only when one is
 * given.
 */
#include "files/tree_digest.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "files/content_hash.hpp"
#include "files/pinned_check.hpp"
#include "files/tree_entries.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// SHA-256 of one file's bytes in hex; a failure to open or read the file passes its error through.
Result<std::string> file_digest(const fs::path& file) {
    auto plain = open_plain_file(file);
    if (!plain)
        return Err{plain.error()};
    ContentHash sha(ContentHash::Kind::sha256);
    if (auto read = hash_file_bytes(*plain, sha); !read)
        return Err{read.error()};
    return sha.hex();
}

using Entry = std::pair<std::string, std::string>; // path, its line

// Appends to lines rather than returning them, so one vector fills across the whole recursion. A
// folder adds no line of its own, only its contents, with the prefix growing by the folder name
// and "/". Example: a file b.txt in folder a gives the line "F a/b.txt\0", then the file's hex
// digest, then "\n".
Result<void> collect(const fs::path& folder, const std::string& prefix, std::vector<Entry>& lines) {
    auto entries = tree_entries(folder, prefix);
    if (!entries)
        return Err{entries.error()};
    for (const auto& entry : *entries) {
        const std::string& rel = entry.relative;
        if (entry.kind == TreeEntry::folder) {
            // The first failure anywhere below stops the whole walk.
            if (auto inner = collect(entry.path, rel + "/", lines); !inner)
                return inner;
        } else if (entry.kind == TreeEntry::link) {
            lines.emplace_back(rel, "L " + rel + '\0' + entry.target + "\n");
        } else {
            auto digest = file_digest(entry.path);
            if (!digest)
                return Err{digest.error()};
            lines.emplace_back(rel, "F " + rel + '\0' + *digest + "\n");
        }
    }
    return {};
}

} // namespace

Result<std::string> tree_digest(const fs::path& top) {
    std::vector<Entry> lines;
    if (auto collected = collect(top, "", lines); !collected)
        return Err{collected.error()};
    // Byte order: std::string compares its characters as unsigned.
    std::sort(lines.begin(), lines.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    ContentHash sha(ContentHash::Kind::sha256);
    for (const auto& [path, line] : lines)
        sha.add(line);
    return sha.hex();
}

Result<void> check_tree_digest(std::string_view name, const fs::path& top,
                               const std::optional<std::string>& expected) {
    if (!expected)
        return {};
    return check_against_pin(name, "content digest", tree_digest(top), *expected);
}

} // namespace ombrevia
