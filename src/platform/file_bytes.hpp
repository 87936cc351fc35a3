#pragma once
// Whole-file reads and writes with the operating system's error texts.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace ombrevia::platform {

Result<std::string> read_file_bytes(const std::filesystem::path& path);

// Creates the file or truncates it, then writes bytes. The folder is not created.
Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// A new content for a file, written to a temporary file beside it and put in its place by
// commit() once it is complete and on the disk: the file holds either its old content or the
// new one, never a part. Without commit() the temporary file is removed.
class ReplacementFile {
  public:
    static Result<ReplacementFile> open(const std::filesystem::path& path);
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ~ReplacementFile();

    Result<void> write(std::string_view bytes);
    Result<void> commit();

  private:
    ReplacementFile(std::filesystem::path path, std::string temporary, int fd);
    void abandon();

    std::filesystem::path path_;
    std::string temporary_;
    int fd_ = -1;
};

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

} // namespace ombrevia::platform
