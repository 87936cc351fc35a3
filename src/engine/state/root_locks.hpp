#pragma once
// One install or setup at a time per engine root: a second caller waits for the first and then
// finds what it left. Within this process a mutex per root; across processes, where the root
// folder exists, an exclusive flock on the folder itself, so nothing is added to it.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/unique_fd.hpp"

namespace ombrevia {

// Held while it lives: its holder alone works on the root it names.
class RootLock {
  public:
    RootLock(RootLock&&) noexcept = default;
    RootLock& operator=(RootLock&&) = delete;
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;
    ~RootLock() = default;

    // The root as absolute_root spells it.
    const std::filesystem::path& root() const { return root_; }

  private:
    friend class RootLocks;
    RootLock(std::filesystem::path root, std::shared_ptr<std::mutex> mutex);

    // Released in the reverse order: the folder's flock, then the mutex, then the mutex's share.
    std::filesystem::path root_;
    std::shared_ptr<std::mutex> mutex_;
    std::unique_lock<std::mutex> held_;
    platform::UniqueFd folder_;
};

class RootLocks {
  public:
    // Waits until no other holder of the same root (by absolute_root) is left.
    RootLock hold(const std::filesystem::path& root);

  private:
    std::mutex mutex_;
    std::map<std::filesystem::path, std::weak_ptr<std::mutex>> locks_;
};

} // namespace ombrevia
