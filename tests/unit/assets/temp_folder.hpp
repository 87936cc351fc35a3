#pragma once
// A fresh folder below the system's temporary folder, removed with its contents at the end.
#include <filesystem>
#include <string_view>

namespace ombrevia::assets::testing {

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the folder, making its parent folders.
    void write(std::string_view relative, std::string_view content) const;

  private:
    std::filesystem::path path_;
};

} // namespace ombrevia::assets::testing
