#include "platform/file_bytes.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/huge_pages.hpp"
#include "platform/os_error.hpp"

namespace ombrevia::platform {

namespace {

Err last_error() {
    return Err{os_error_text(errno)};
}

// Read, not set: umask() itself would change the mask for every thread for a moment.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

} // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return last_error();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return last_error();
    if (S_ISDIR(opened.st_mode))
        return Err{os_error_text(EISDIR)};
    if (!S_ISREG(opened.st_mode))
        return Err{"Not a regular file: " + path.string()};
    if (info)
        *info = opened;
    return fd;
}

Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::optional<std::size_t> limit) {
    struct stat info {};
    auto file = open_regular_file(path, &info);
    if (!file)
        return Err{file.error()};
    const int fd = file->get();
    const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (limit && expected > *limit)
        return Err{os_error_text(EFBIG)};
    std::string bytes;
    // One byte more than the size, so that reaching the end needs no second buffer.
    bytes.reserve(expected + 1);
    advise_huge_pages(bytes.data(), bytes.capacity());
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(std::max(bytes.capacity(), used + (1u << 16)));
        const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return last_error();
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
        // It grew while it was read.
        if (limit && used > *limit)
            return Err{os_error_text(EFBIG)};
    }
    bytes.resize(used);
    return bytes;
}

Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    if (auto written = write_all(fd, bytes); !written) {
        ::close(fd);
        return written;
    }
    if (::close(fd) != 0 && errno != EINTR)
        return last_error();
    return {};
}

ReplacementFile::ReplacementFile(std::filesystem::path path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.temporary_.clear();
}

ReplacementFile::~ReplacementFile() {
    abandon();
}

void ReplacementFile::abandon() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

Result<ReplacementFile> ReplacementFile::open(const std::filesystem::path& path) {
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return last_error();
    // mkstemp makes the file private: keep the mode the file had, or give a new one the mode
    // an ordinary create would.
    struct stat old {};
    ::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? old.st_mode & 07777 : 0666 & ~current_umask());
    return ReplacementFile(path, std::move(temporary), fd);
}

Result<void> ReplacementFile::write(std::string_view bytes) {
    if (fd_ < 0)
        return Err{os_error_text(EBADF)};
    return write_all(fd_, bytes);
}

Result<void> ReplacementFile::commit() {
    if (fd_ < 0)
        return Err{os_error_text(EBADF)};
    if (::fsync(fd_) != 0) {
        auto err = last_error();
        abandon();
        return err;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        auto err = last_error();
        abandon();
        return err;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        auto err = last_error();
        abandon();
        return err;
    }
    temporary_.clear();
    // Make the rename itself durable.
    const auto folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
    auto file = ReplacementFile::open(path);
    if (!file)
        return Err{file.error()};
    if (auto written = file->write(bytes); !written)
        return written;
    return file->commit();
}

} // namespace ombrevia::platform
