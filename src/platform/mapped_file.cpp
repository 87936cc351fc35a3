/*
 * Maps a regular file read-only and shared, or reads it into a string when mapping fails for any
 * reason but memory; bytes() serves whichever one holds the data.
 */
#include "platform/mapped_file.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "platform/file_bytes.hpp"
#include "platform/os_error.hpp"

namespace ombrevia::platform {

Result<MappedFile> MappedFile::map(int fd, const struct stat& info) {
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap refuses a zero length, so an empty file gets an object holding nothing.
    if (size == 0)
        return MappedFile{};
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED)
        return MappedFile(static_cast<char*>(data), size);
    // Running out of memory is returned as it is; any other failure falls through to reading.
    if (errno == ENOMEM)
        return Err{os_error_text(errno)};
    MappedFile copy;
    copy.read_.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, copy.read_.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Err{os_error_text(errno)};
        if (n == 0)
            break; // shorter than its metadata said
        done += static_cast<std::size_t>(n);
    }
    // A file that shrank keeps only the bytes read, so bytes() may be shorter than st_size.
    copy.read_.resize(done);
    return copy;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path, struct stat* info) {
    struct stat own {};
    struct stat& meta = info ? *info : own;
    auto fd = open_regular_file(path, &meta);
    if (!fd)
        return Err{fd.error()};
    // The mapping stays valid after fd closes at the end of this scope.
    return map(fd->get(), meta);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // The old mapping is unmapped first so that it does not leak.
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        read_ = std::move(other.read_);
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_)
        ::munmap(data_, size_);
}

void MappedFile::prefetch() const {
#ifdef MADV_POPULATE_READ
    if (data_ && ::madvise(data_, size_, MADV_POPULATE_READ) == 0)
        return;
#endif
    // Reached when MADV_POPULATE_READ is missing or refused; WILLNEED only starts readahead.
    if (data_)
        ::madvise(data_, size_, MADV_WILLNEED);
}

void MappedFile::release_pages() const {
    if (data_)
        ::madvise(data_, size_, MADV_DONTNEED);
}

} // namespace ombrevia::platform
