#include "files/private_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/same_file.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// What mkdtemp puts in place of "XXXXXX".
constexpr std::size_t kRandomPart = 6;
// A sweep may take a new folder between its making and its lock; another is made then.
constexpr int kAttempts = 8;

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_private_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart)
        return false;
    for (const char c : name.substr(prefix.size()))
        if (!is_ascii_alnum(c))
            return false;
    return true;
}

// Ours, and its owner is gone: the lock is free, and the name still leads to the folder that
// was locked (its owner may have removed it, and another taken the name, meanwhile).
bool remove_if_abandoned(const fs::path& path) {
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 07777) != 0700)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !platform::names_opened(path, fd.get()))
        return false;
    std::error_code ec;
    fs::remove_all(path, ec); // links inside are removed, never followed
    return !ec;
}

} // namespace

Result<PrivateFolder> PrivateFolder::make(const fs::path& parent, std::string_view prefix) {
    for (int attempt = 1;; ++attempt) {
        // mkdtemp picks a name nobody holds and makes the folder with mode 0700.
        std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return Err{platform::os_error_text(errno)};
        platform::UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int locked = -1;
        if (lock) {
            do
                locked = ::flock(lock.get(), LOCK_EX);
            while (locked != 0 && errno == EINTR);
        }
        if (locked == 0 && platform::names_opened(pattern, lock.get()))
            return PrivateFolder(fs::path(pattern), std::move(lock));
        if (locked != 0 && errno != ENOENT) {
            const int error = errno;
            ::rmdir(pattern.c_str());
            return Err{platform::os_error_text(error)};
        }
        if (attempt == kAttempts)
            return Err{platform::os_error_text(ENOENT)};
    }
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}

PrivateFolder::~PrivateFolder() {
    // Removed while still locked, so no sweep can mistake a new folder of that name for it.
    std::error_code ec;
    if (!path_.empty())
        fs::remove_all(path_, ec);
}

std::size_t sweep_private_folders(const fs::path& parent, std::string_view prefix) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
        if (is_private_name(it->path().filename().native(), prefix) &&
            remove_if_abandoned(it->path()))
            ++removed;
    return removed;
}

} // namespace ombrevia
