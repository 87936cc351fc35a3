#pragma once
// One folder of a source tree as the tree hashes read it: its entries with their kind as they
// stand (a link is not followed) and a link's target, and nothing else a source tree may hold.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ombrevia {

struct TreeEntry {
    enum Kind { file, link, folder } kind;
    std::filesystem::path path;
    std::string name;
    std::string relative; // prefix + name
    std::string target;   // a link's
};

// In the order the folder lists them. Fails with the system's text, and on an entry that is
// neither a file, a link nor a folder ("Not a file, link or folder: {relative}").
Result<std::vector<TreeEntry>> tree_entries(const std::filesystem::path& folder,
                                            const std::string& prefix);

} // namespace ombrevia
