#pragma once
// Unpacks a 7z or zip archive into a folder with libarchive. Entries that would land outside
// the folder are refused: absolute names, ".." parts, and links that point out of it.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

enum class EntryKind { plain, symlink, hardlink };

// Names and link targets as the archive holds them; "/" and "\" both separate parts.
Result<void> check_archive_entry(std::string_view name, EntryKind kind,
                                 std::string_view link_target = {});

// Fails with libarchive's text, or the refusal, at the first bad entry; what was unpacked
// before it stays.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination);

} // namespace ombrevia
