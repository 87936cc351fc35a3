#include "files/partial_sweep.hpp"

#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "files/partial_name.hpp"
#include "files/private_folder.hpp"
#include "platform/same_file.hpp"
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
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !platform::names_opened(path, fd.get()))
        return false;
    return ::unlink(path.c_str()) == 0;
}

// Far deeper than any sub-folder a download names; a bound all the same.
constexpr int kDeepest = 32;

// The folder's partial files and those of every folder below it, linked folders too. Each
// folder is swept once, so links that lead back up end the walk instead of looping.
std::size_t sweep_tree(const fs::path& folder, int depth, std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat info {};
    if (depth > kDeepest || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !seen.emplace(info.st_dev, info.st_ino).second)
        return 0;
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code unreadable;
        if (is_partial_name(it->path().filename().native())) {
            removed += remove_if_abandoned(it->path()) ? 1 : 0;
        } else if (it->is_directory(unreadable)) {
            removed += sweep_tree(it->path(), depth + 1, seen);
        }
    }
    return removed;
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

std::size_t sweep_partial_tree(const fs::path& folder) {
    std::set<std::pair<dev_t, ino_t>> seen;
    return sweep_tree(folder, 0, seen);
}

std::size_t sweep_app_data(const fs::path& data, const fs::path& temp) {
    const fs::path managed = data / "managed_comfyui";
    return sweep_partial_files(data) + sweep_partial_files(managed) +
           sweep_private_folders(managed, kEngineStagingPrefix) + sweep_private_folders(temp);
}

} // namespace ombrevia
