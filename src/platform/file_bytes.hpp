#pragma once
// Whole-file reads and writes with the operating system's error texts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia::platform {

// Opens a regular file for reading, links followed. The open never waits (on a FIFO with no
// writer, a device) and whatever else the path leads to is refused, as the opened descriptor
// shows it: a folder with the system's "Is a directory", anything else with "Not a regular
// file: {path}". info, when given, receives the descriptor's metadata.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat* info = nullptr);

// The whole of a regular file (open_regular_file). With a limit, a file larger than it fails
// with the system's "File too large" before or while it is read.
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::optional<std::size_t> limit = std::nullopt);

// Writes all of bytes, repeating interrupted and short writes.
Result<void> write_all(int fd, std::string_view bytes);

// Creates the file or truncates it, then writes bytes. The folder is not created.
Result<void> write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

} // namespace ombrevia::platform
