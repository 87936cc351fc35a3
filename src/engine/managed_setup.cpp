#include "engine/managed_setup.hpp"

namespace ombrevia {

// Stands in until the managed install is built.
Result<std::string> ensure_managed_comfyui(AppHandle&, EngineManager&) {
    return Err{"managed setup is not available yet"};
}

} // namespace ombrevia
