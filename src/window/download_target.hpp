#pragma once
// Where a download that the page starts is written: the user's download folder, under the name
// the page suggested, made one plain file name, and never over a file that is already there.
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrevia::shell {

// special: the XDG download folder as GLib reads it from user-dirs.dirs (null or empty when
// none is set); otherwise "Downloads" in the home folder.
std::filesystem::path download_folder(const char* special, const std::filesystem::path& home);

// One plain file name: no folder part, no control characters, no leading dot (so neither "."
// nor ".." nor a hidden file), at most kMaxNameBytes bytes; "download" when nothing is left.
inline constexpr std::size_t kMaxNameBytes = 200;
std::string plain_file_name(std::string_view suggested);

// folder/name when nothing is there yet, else the first free "stem (n).ext".
std::filesystem::path unused_path(const std::filesystem::path& folder, const std::string& name);

} // namespace ombrevia::shell
