#include "platform/mapped_file.hpp"

#include <cerrno>
#include <sys/mman.h>
#include <utility>

#include "platform/file_bytes.hpp"
#include "platform/os_error.hpp"

namespace ombrevia::platform {

Result<MappedFile> MappedFile::map(int fd, const struct stat& info) {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0)
        return MappedFile{};
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED)
        return Err{os_error_text(errno)};
    return MappedFile(static_cast<char*>(data), size);
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path, struct stat* info) {
    struct stat own {};
    struct stat& meta = info ? *info : own;
    auto fd = open_regular_file(path, &meta);
    if (!fd)
        return Err{fd.error()};
    return map(fd->get(), meta);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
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
    if (data_)
        ::madvise(data_, size_, MADV_WILLNEED);
}

void MappedFile::release_pages() const {
    if (data_)
        ::madvise(data_, size_, MADV_DONTNEED);
}

} // namespace ombrevia::platform
