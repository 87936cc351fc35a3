/*
 * Finds an engine root's interpreter, trying python_embeded first; an exists() error counts as
 * absent.
 */
#include "engine/state/embedded_python.hpp"

#include "engine/state/engine_root_path.hpp"

namespace ombrevia {

std::filesystem::path find_embedded_python(const std::filesystem::path& root) {
    auto first = EngineRoot(root).python();
    std::error_code ec;
    if (std::filesystem::exists(first, ec))
        return first;
    return root / "python_embedded" / "python.exe";
}

} // namespace ombrevia
