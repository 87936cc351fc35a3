#pragma once
// Where the symbolic links of an unpacked tree lead once followed through the folders and links
// that stand on disk: a link that climbs out of the top-level folder it lies in (out of the
// unpacking's own folder, for one that lies there) would lead outside what is moved into place.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// `link` is the link's path below `top`, parts joined by "/"; `target` what it holds. Every
// link met on the way is followed (40 at most, as the kernel does); an absolute target, at the
// start or on the way, leaves.
bool link_stays_in_its_folder(const std::filesystem::path& top, std::string_view link,
                              std::string_view target);

// Every link below top, checked so; fails naming the first that leaves.
Result<void> check_unpacked_links(const std::filesystem::path& top);

} // namespace ombrevia
