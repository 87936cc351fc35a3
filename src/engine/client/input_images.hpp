#pragma once
// Places an image in the engine's input folder ("ComfyUI/input" below the root).
#include <string>

#include "base/result.hpp"

namespace ombrevia {

struct EngineManager;

// filename must be one plain file name; it is checked before anything is touched.
Result<void> save_input_image(EngineManager& state, const std::string& data_url,
                              const std::string& filename);
Result<void> copy_input_image(EngineManager& state, const std::string& src_path,
                              const std::string& filename);

} // namespace ombrevia
