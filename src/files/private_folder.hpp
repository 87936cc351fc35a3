#pragma once
// A folder of one run's own beneath a shared temporary folder: a new name every time, open to
// its owner alone (mode 0700), removed with everything in it when dropped. It is locked (flock)
// for as long as it lives, which tells the sweep that removes what killed runs left that its
// owner still runs.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

inline constexpr std::string_view kPrivateFolderPrefix = "ombrevia-";
// The folder the engine's source release is unpacked in, beside the managed engine, before its
// top folder is moved into place.
inline constexpr std::string_view kEngineStagingPrefix = "engine-source-";

class PrivateFolder {
  public:
    // "{parent}/{prefix}XXXXXX"; fails with the system's error text.
    static Result<PrivateFolder> make(const std::filesystem::path& parent,
                                      std::string_view prefix = kPrivateFolderPrefix);

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    PrivateFolder(std::filesystem::path path, platform::UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    platform::UniqueFd lock_;
};

// Removes, with what they hold, the folders that runs which ended without cleaning up (killed,
// crashed) left in parent: only what make() names with this prefix, a real folder of this
// user's that only it may open, and only once no one holds its lock. Answers how many.
std::size_t sweep_private_folders(const std::filesystem::path& parent,
                                  std::string_view prefix = kPrivateFolderPrefix);

} // namespace ombrevia
