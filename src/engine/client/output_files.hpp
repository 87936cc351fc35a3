#pragma once
// Files the page gets or gives directly, without the engine's HTTP interface.
#include <string>

#include "base/result.hpp"

namespace ombrevia {

struct EngineManager;

// The newest media file in the output folder whose name starts with prefix (any letter case),
// as a data URL. Holds the engine root's lock for the whole run. A file larger than
// kEngineMediaLimit is refused ("The output file is larger than 512 MiB: {path}").
Result<std::string> get_latest_output(EngineManager& state, const std::string& prefix);

// The bytes of a data URL into a file the user chose; its folder must exist.
Result<void> write_base64_to_file(const std::string& data_url, const std::string& path);

// The engine's output folder below root: "output" there if anything by that name exists, else
// "ComfyUI/output".
Result<std::string> find_output_folder(const std::string& root);

} // namespace ombrevia
