#include "engine/partial_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/os_error.hpp"

namespace ombrevia {

Result<PartialFile> PartialFile::create_beside(const std::filesystem::path& target) {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        char tag[17];
        std::snprintf(tag, sizeof tag, "%08x%08x", random(), random());
        // Hidden and ending in ".part": never taken for a model by a folder listing.
        const auto path =
            target.parent_path() / ("." + target.filename().string() + "." + tag + ".part");
        // Created new, with the permissions of any created file (0666 less the umask).
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return PartialFile(path, target, platform::UniqueFd(fd));
        if (errno != EEXIST || attempt == 8)
            return Err{platform::os_error_text(errno)};
    }
}

PartialFile::PartialFile(PartialFile&& other) noexcept
    : path_(std::move(other.path_)), target_(std::move(other.target_)), fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

PartialFile::~PartialFile() {
    fd_.reset();
    if (!committed_ && !path_.empty())
        ::unlink(path_.c_str());
}

Result<void> PartialFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Err{platform::os_error_text(errno)};
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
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
    fd_.reset();
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        return Err{platform::os_error_text(errno)};
    committed_ = true;
    return {};
}

} // namespace ombrevia
