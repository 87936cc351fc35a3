/*
 * Wraps POSIX open, read, write and close into whole-file helpers. Each failure is reported as the
 * system's error text for its errno. read_file_bytes goes through open_regular_file, sizes its
 * buffer from the descriptor's stat, and applies an optional size limit both up front and while
 * reading. write_file_bytes creates or truncates the file and hands the bytes to write_all.
 */
#include "platform/file_bytes.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/huge_pages.hpp"
#include "platform/os_error.hpp"

namespace ombrevia::platform {

namespace {

Err last_error() {
    return Err{os_error_text(errno)};
}

} // namespace

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write only advances the view, so the loop keeps writing the rest; EINTR repeats
        // the same call.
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
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device. The file's kind is then judged
    // by fstat on the opened descriptor, so the check applies to what was actually opened.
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
    // A reported size of zero or below starts with an empty reservation, and the loop grows the
    // buffer as data arrives.
    const std::size_t expected = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (limit && expected > *limit)
        return Err{os_error_text(EFBIG)};
    std::string bytes;
    // One byte more than the size, so that reaching the end needs no second buffer.
    bytes.reserve(expected + 1);
    advise_huge_pages(bytes.data(), bytes.capacity());
    std::size_t used = 0;
    for (;;) {
        // A full buffer grows to its capacity or by 65536 bytes, whichever is larger. For a
        // 100-byte file the capacity is at least 101, so the first read asks for at least 101
        // bytes and gets 100. The second read then returns 0 and ends the loop.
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
    // Drops the unused tail of the buffer.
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
    // A close interrupted by a signal counts as done.
    if (::close(fd) != 0 && errno != EINTR)
        return last_error();
    return {};
}

} // namespace ombrevia::platform
