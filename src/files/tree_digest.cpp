#include "files/tree_digest.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "files/content_hash.hpp"
#include "files/pinned_check.hpp"
#include "platform/os_error.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDigestText = "could not compute a SHA-256 digest";

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

Result<std::string> file_digest(const fs::path& file) {
    auto plain = open_plain_file(file);
    if (!plain)
        return Err{plain.error()};
    ContentHash sha(ContentHash::Kind::sha256);
    if (auto read = hash_file_bytes(*plain, sha); !read)
        return Err{read.error()};
    std::string hex = sha.hex();
    if (hex.empty())
        return Err{std::string(kNoDigestText)};
    return hex;
}

using Entry = std::pair<std::string, std::string>; // path, its line

Result<void> collect(const fs::path& folder, const std::string& prefix,
                     std::vector<Entry>& entries) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fs_error(ec);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string rel = prefix + path.filename().native();
        const auto type = fs::symlink_status(path, ec).type();
        if (ec)
            return fs_error(ec);
        if (type == fs::file_type::directory) {
            if (auto inner = collect(path, rel + "/", entries); !inner)
                return inner;
        } else if (type == fs::file_type::symlink) {
            const fs::path target = fs::read_symlink(path, ec);
            if (ec)
                return fs_error(ec);
            entries.emplace_back(rel, "L " + rel + '\0' + target.native() + "\n");
        } else if (type == fs::file_type::regular) {
            auto digest = file_digest(path);
            if (!digest)
                return Err{digest.error()};
            entries.emplace_back(rel, "F " + rel + '\0' + *digest + "\n");
        } else {
            return Err{"Not a file, link or folder: " + rel};
        }
    }
    if (ec)
        return fs_error(ec);
    return {};
}

} // namespace

Result<std::string> tree_digest(const fs::path& top) {
    std::vector<Entry> entries;
    if (auto collected = collect(top, "", entries); !collected)
        return Err{collected.error()};
    // Byte order: std::string compares its characters as unsigned.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.first < b.first; });
    ContentHash sha(ContentHash::Kind::sha256);
    for (const auto& [path, line] : entries)
        sha.add(line);
    std::string hex = sha.hex();
    if (hex.empty())
        return Err{std::string(kNoDigestText)};
    return hex;
}

Result<void> check_tree_digest(std::string_view name, const fs::path& top,
                               const std::optional<std::string>& expected) {
    if (!expected)
        return {};
    return check_against_pin(name, "content digest", tree_digest(top), *expected);
}

} // namespace ombrevia
