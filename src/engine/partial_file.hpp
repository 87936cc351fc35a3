#pragma once
// A file filled beside its target under a name of its own, so that the target appears only
// once it is whole: an interrupted fill never leaves a truncated file at the target's name.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

class PartialFile {
  public:
    // A new, unique, hidden file in the target's folder.
    static Result<PartialFile> create_beside(const std::filesystem::path& target);

    PartialFile(PartialFile&& other) noexcept;
    PartialFile& operator=(PartialFile&&) = delete;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    // Removes the file unless it was committed; a failure to remove is ignored.
    ~PartialFile();

    // Writes all of bytes, repeating interrupted and short writes.
    Result<void> append(std::string_view bytes);
    // The size that the file system reports.
    Result<std::uint64_t> size() const;
    // Flushes the content to the disk, then renames the file over the target.
    Result<void> commit();

    const std::filesystem::path& path() const { return path_; }

  private:
    PartialFile(std::filesystem::path path, std::filesystem::path target, platform::UniqueFd fd)
        : path_(std::move(path)), target_(std::move(target)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::filesystem::path target_;
    platform::UniqueFd fd_;
    bool committed_ = false;
};

} // namespace ombrevia
