#pragma once
#include <filesystem>

namespace ombrevia {

// "python_embeded/python.exe" of the engine root when anything stands there, otherwise the
// "python_embedded" one, whether or not it exists.
std::filesystem::path find_embedded_python(const std::filesystem::path& root);

} // namespace ombrevia
