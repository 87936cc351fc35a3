#pragma once
// The one spelling of an engine root that every run, cache and environment variable uses:
// absolute and lexically normal, so that a child started in another working folder still names
// the same folders.
#include <filesystem>

namespace ombrevia {

// Resolved against the working folder of the moment; "." and ".." taken out by the text alone
// (links are kept); no trailing separator. An empty path stays empty.
std::filesystem::path absolute_root(const std::filesystem::path& root);

} // namespace ombrevia
