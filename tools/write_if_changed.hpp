#pragma once
// Leaves an up-to-date file untouched, so its dependents are not rebuilt.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia::embed {

// True when the file was (re)written, false when it already held content.
Result<bool> write_if_changed(const std::filesystem::path& file, std::string_view content);

} // namespace ombrevia::embed
