#include "files/partial_files.hpp"

#include <unistd.h>

namespace ombrevia {

bool PartialFiles::add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (ending_)
        return false;
    live_.insert(path);
    return true;
}

void PartialFiles::forget(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    live_.erase(path);
}

void PartialFiles::remove_all() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // The writers keep their open files: what they still write goes to no name, and a commit
    // after this fails.
    for (const auto& path : live_)
        ::unlink(path.c_str());
    live_.clear();
}

bool PartialFiles::first_sweep_of(const std::string& root) {
    std::lock_guard lock(mutex_);
    return swept_roots_.insert(root).second;
}

} // namespace ombrevia
