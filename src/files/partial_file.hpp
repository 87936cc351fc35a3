#pragma once
// A file filled beside its target under a name of its own, so that the target appears only
// once it is whole: an interrupted fill never leaves a truncated file at the target's name.
// The file is locked (flock) for as long as it is open, which tells the sweep that removes
// what killed runs left that its writer still lives.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

class PartialFiles;

class PartialFile {
  public:
    // A new, unique, hidden file in the target's folder, noted in live until it is committed
    // or dropped, so that the end of the program removes it. An existing target's permissions
    // carry over to the new file.
    static Result<PartialFile> create_beside(const std::filesystem::path& target,
                                             PartialFiles& live);
    // For a writer that the end of the program cannot interrupt (one on the command worker,
    // which the window's end waits for).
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
    PartialFile(std::filesystem::path path, std::filesystem::path target, platform::UniqueFd fd,
                PartialFiles* live)
        : path_(std::move(path)), target_(std::move(target)), fd_(std::move(fd)), live_(live) {}
    static Result<PartialFile> create(const std::filesystem::path& target, PartialFiles* live);

    std::filesystem::path path_;
    std::filesystem::path target_;
    platform::UniqueFd fd_;
    PartialFiles* live_ = nullptr;
    bool committed_ = false;
};

} // namespace ombrevia
