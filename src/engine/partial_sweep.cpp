#include "engine/partial_sweep.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/partial_name.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

namespace {

namespace fs = std::filesystem;

// Its writer is gone when its lock is free. The lock taken, the name must still lead to the
// same file: the writer may have renamed it into place, or removed it, before we locked it.
bool remove_if_abandoned(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat open {};
    if (::fstat(fd.get(), &open) != 0 || !S_ISREG(open.st_mode))
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
        return false;
    return ::unlink(path.c_str()) == 0;
}

} // namespace

std::size_t sweep_partial_files(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_partial_name(it->path().filename().native()) && remove_if_abandoned(it->path()))
            ++removed;
    return removed;
}

std::size_t sweep_engine_root(const fs::path& root) {
    const fs::path models = root / "ComfyUI" / "models";
    std::size_t removed = sweep_partial_files(models);
    std::error_code ec;
    // Linked model folders (on another disk, say) are where the downloads land too.
    for (fs::directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code unreadable;
        if (it->is_directory(unreadable))
            removed += sweep_partial_files(it->path());
    }
    return removed;
}

std::size_t sweep_app_data(const fs::path& data) {
    return sweep_partial_files(data) + sweep_partial_files(data / "managed_comfyui");
}

} // namespace ombrevia
