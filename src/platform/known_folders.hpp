#pragma once
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace ombrevia::platform {

// The per-user application data folder of the identifier: $XDG_DATA_HOME (else
// ~/.local/share) joined with it. Resolved, not created.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// The system's temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_folder();

} // namespace ombrevia::platform
