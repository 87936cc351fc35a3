#pragma once
#include <filesystem>

#include "base/result.hpp"

namespace ombrevia::platform {

// The folder that holds this program's executable.
Result<std::filesystem::path> program_folder();

} // namespace ombrevia::platform
