#include "engine/state/embedded_python.hpp"

namespace ombrevia {

std::filesystem::path find_embedded_python(const std::filesystem::path& root) {
    auto first = root / "python_embeded" / "python.exe";
    std::error_code ec;
    if (std::filesystem::exists(first, ec))
        return first;
    return root / "python_embedded" / "python.exe";
}

} // namespace ombrevia
