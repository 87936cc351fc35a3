#pragma once
#include <filesystem>

namespace ombrevia::platform {

// Something reachable at path, file or folder, following links; an unreadable path counts as
// absent.
bool path_exists(const std::filesystem::path& path);

} // namespace ombrevia::platform
