#pragma once
// From the dist folder to the generated table source: compression, digest and perfect hash.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace ombrevia::embed {

Result<std::string> asset_table_source_for(const std::filesystem::path& dist);

} // namespace ombrevia::embed
