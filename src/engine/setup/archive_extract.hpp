#pragma once
// Unpacks an archive (zip, gzipped tar, 7z) into a folder with libarchive: the one unpacker of
// the engine source and the extensions. Entries that would land outside the folder are refused
// (absolute names, ".." parts), as are links that lead out of the top-level folder they lie in
// and every entry that is not a file, a folder or a link.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

enum class EntryKind { plain, symlink, hardlink };

// Names and link targets as the archive holds them; "/" and "\" both separate parts.
Result<void> check_archive_entry(std::string_view name, EntryKind kind,
                                 std::string_view link_target = {});

// Fails with libarchive's text, or the refusal, at the first bad entry, and on any failed or
// short write (with the system's reason: "No space left on device"); what was unpacked before
// it stays. Links are checked once everything is unpacked, followed through the tree as it
// stands then.
Result<void> extract_archive(const std::filesystem::path& archive,
                             const std::filesystem::path& destination);

} // namespace ombrevia
