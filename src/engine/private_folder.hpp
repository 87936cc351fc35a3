#pragma once
// A folder of one run's own beneath a shared temporary folder: a new name every time, open to
// its owner alone (mode 0700), removed with everything in it when dropped.
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace ombrevia {

class PrivateFolder {
  public:
    // "{parent}/{prefix}XXXXXX"; fails with the system's error text.
    static Result<PrivateFolder> make(const std::filesystem::path& parent,
                                      std::string_view prefix = "ombrevia-");

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace ombrevia
