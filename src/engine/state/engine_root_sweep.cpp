#include "engine/state/engine_root_sweep.hpp"

#include "engine/state/engine_root_path.hpp"
#include "files/partial_sweep.hpp"

namespace ombrevia {

std::size_t sweep_engine_root(const std::filesystem::path& root) {
    // A download's sub-folder may be several folders deep, and linked model folders (on
    // another disk, say) are where the downloads land too.
    return sweep_partial_tree(EngineRoot(root).models());
}

} // namespace ombrevia
