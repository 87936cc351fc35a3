#pragma once
// For whoever locks what a name leads to: the lock holds for the opened file, and the name may
// have been given to another one meanwhile (renamed over, removed and made anew).
#include <filesystem>

namespace ombrevia::platform {

// Whether path, its last component not followed, still names what fd has open.
bool names_opened(const std::filesystem::path& path, int fd);

} // namespace ombrevia::platform
