#pragma once
// Reads the built page: every regular file below the dist folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace ombrevia::embed {

struct DistFile {
    std::string request_path; // "/" + path below the folder, "/" separators
    std::vector<unsigned char> bytes;
};

// Sorted by request path, so the generated table does not depend on directory order.
Result<std::vector<DistFile>> read_dist_files(const std::filesystem::path& dist);

Result<std::vector<unsigned char>> read_file_bytes(const std::filesystem::path& file);

} // namespace ombrevia::embed
