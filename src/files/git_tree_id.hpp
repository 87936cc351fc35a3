#pragma once
// git's own identity of an unpacked source tree: the id `git write-tree` gives once every file
// below the top folder is added, which a release's commit names as its tree. A file is the
// object "blob {size}\0{bytes}", a symbolic link the blob of its target, a folder the object
// "tree {size}\0" of its entries, each "{mode} {name}\0{20-byte id}" with the mode 100644,
// 100755 (the owner's execute bit), 120000 (a link) or 40000 (a folder), in git's order, where a
// folder's name compares as if it ended in "/"; every object is named by its SHA-1. A folder
// with no file below it is no entry, as git keeps none.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// In lower-case hex. Files are read without following links. Fails with the system's text when
// something cannot be read, and on an entry that is neither a file, a link nor a folder.
Result<std::string> git_tree_id(const std::filesystem::path& top);

// The tree must have the expected id; the refusal names the source and both ids.
Result<void> check_git_tree(std::string_view name, const std::filesystem::path& top,
                            std::string_view expected);

} // namespace ombrevia
