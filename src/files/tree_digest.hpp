#pragma once
// The content digest of an unpacked source tree, the form the table of outside sources pins:
// SHA-256, in lower-case hex, over the tree's entries sorted by their path bytes, each
// "F {path}\0{hex SHA-256 of its bytes}\n" for a regular file and "L {path}\0{target}\n" for a
// symbolic link; paths are relative to the top folder, parts joined by "/". Folders and
// permission bits are not part of it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// Fails with the system's text when something cannot be read, and on an entry that is neither
// a file, a link nor a folder: no source tree holds one.
Result<std::string> tree_digest(const std::filesystem::path& top);

// Nothing to check without an expected digest. Otherwise the tree must hash to it; the refusal
// names the source and both digests.
Result<void> check_tree_digest(std::string_view name, const std::filesystem::path& top,
                               const std::optional<std::string>& expected);

} // namespace ombrevia
