#include "engine/state/root_locks.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "engine/state/engine_root_path.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Closed on exec, so that no child keeps the root locked after this holder let go. A folder
// that is missing, or a file system without flock, leaves this process's own lock alone.
platform::UniqueFd lock_folder(const fs::path& folder) {
    platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return fd;
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return {};
    return fd;
}

} // namespace

RootLock::RootLock(fs::path root, std::shared_ptr<std::mutex> mutex)
    : root_(std::move(root)), mutex_(std::move(mutex)), held_(*mutex_),
      folder_(lock_folder(root_)) {}

RootLock RootLocks::hold(const fs::path& root) {
    fs::path key = absolute_root(root);
    std::shared_ptr<std::mutex> mutex;
    {
        std::lock_guard guard(mutex_);
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = locks_[key];
        mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
    }
    return RootLock(std::move(key), std::move(mutex));
}

} // namespace ombrevia
