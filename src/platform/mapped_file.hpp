#pragma once
// A regular file's bytes mapped read-only. The pages belong to the system's file cache, not to
// this program: letting them go (release_pages) costs the program's memory nothing and a later
// read takes them from the cache again, not from the disk.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/result.hpp"

namespace ombrevia::platform {

class MappedFile {
  public:
    MappedFile() = default;
    // The file fd has open, as its metadata info says it is; fd may be closed afterwards. A
    // file system that cannot map files has the bytes read instead.
    static Result<MappedFile> map(int fd, const struct stat& info);
    // open_regular_file, then map; info, when given, receives the descriptor's metadata.
    static Result<MappedFile> open(const std::filesystem::path& path, struct stat* info = nullptr);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : read_; }
    // Takes the pages in from the file cache in one go, ahead of a pass over all of them.
    void prefetch() const;
    // Drops the pages from this program's memory; the bytes stay readable.
    void release_pages() const;

  private:
    MappedFile(char* data, std::size_t size) : data_(data), size_(size) {}
    char* data_ = nullptr; // the mapping, if any
    std::size_t size_ = 0;
    std::string read_; // else the bytes
};

} // namespace ombrevia::platform
