#include "files/partial_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "files/partial_files.hpp"
#include "files/partial_name.hpp"
#include "platform/file_bytes.hpp"
#include "platform/file_in_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/same_file.hpp"

namespace ombrevia {

namespace {

constexpr int kAttempts = 8;

void sync_folder(const std::filesystem::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

Result<PartialFile> PartialFile::create_beside(const std::filesystem::path& target,
                                               PartialFiles& live) {
    return create(target, &live);
}

Result<PartialFile> PartialFile::create_beside(const std::filesystem::path& target) {
    return create(target, nullptr);
}

Result<PartialFile> PartialFile::create(const std::filesystem::path& target, PartialFiles* live) {
    std::random_device random;
    const std::string name = target.filename().string();
    for (int attempt = 1;; ++attempt) {
        char tag[kTagLength + 1];
        std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
        const std::string partial = partial_name(name, tag);
        const auto path = target.parent_path() / partial;
        // Created new, with the permissions of any created file (0666 less the umask).
        int failed_errno = 0;
        auto created = platform::open_file_in_folder(
            target.parent_path(), partial, platform::Creation::only_new, 0666, &failed_errno);
        if (!created) {
            if (failed_errno != EEXIST || attempt == kAttempts)
                return Err{created.error()};
            continue;
        }
        platform::UniqueFd fd = std::move(*created);
        // Held until the file is closed. A sweep holds it only for a moment, so waiting is
        // short; one that came between the creation and the lock has removed the file.
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::unlink(path.c_str());
                return Err{platform::os_error_text(error)};
            }
        }
        if (!platform::names_opened(path, fd.get())) {
            if (attempt == kAttempts)
                return Err{platform::os_error_text(ENOENT)};
            continue;
        }
        // The mode of the file it replaces, not of one a link there leads to.
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(fd.get(), existing.st_mode & 07777);
        if (live && !live->add(path)) {
            ::unlink(path.c_str());
            return Err{"The program is ending"};
        }
        return PartialFile(path, target, std::move(fd), live);
    }
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(std::move(other.fd_)),
      live_(std::exchange(other.live_, nullptr)),
      committed_(std::exchange(other.committed_, true)) {}

PartialFile::~PartialFile() {
    if (committed_ || path_.empty())
        return;
    // Removed while still locked, so no sweep can mistake a new file of that name for it.
    ::unlink(path_.c_str());
    if (live_)
        live_->forget(path_);
}

Result<void> PartialFile::append(std::string_view bytes) {
    return platform::write_all(fd_.get(), bytes);
}

Result<std::uint64_t> PartialFile::size() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0)
        return Err{platform::os_error_text(errno)};
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> PartialFile::commit() {
    // Without the flush a crash soon after the rename could still leave a short target.
    if (::fdatasync(fd_.get()) != 0)
        return Err{platform::os_error_text(errno)};
    // Renamed while still locked: a sweep that opened the file before sees afterwards that the
    // partial name no longer leads to it.
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        return Err{platform::os_error_text(errno)};
    committed_ = true;
    if (live_)
        live_->forget(path_);
    fd_.reset();
    sync_folder(target_.parent_path());
    return {};
}

} // namespace ombrevia
