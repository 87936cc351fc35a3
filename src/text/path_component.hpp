#pragma once
// Names that come from the page are joined to folders of the engine tree: they must not be able
// to leave the folder they are meant for.
#include <string_view>

#include "base/result.hpp"

namespace ombrevia {

// One plain name: not empty, not "." or "..", and without "/", "\", ":" (a drive or a stream)
// or a NUL byte.
Result<void> check_plain_file_name(std::string_view name);

// A relative folder path of names joined by "/" or "\": not absolute, no ":", no NUL byte and
// no ".." component. Empty and "." components are harmless and allowed.
Result<void> check_relative_folder(std::string_view path);

// A text with a NUL byte names no path: the system would see only its part before the NUL, so
// a root "file\0/.." would make its file work land on "file" itself.
bool names_no_path(std::string_view text);
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

} // namespace ombrevia
