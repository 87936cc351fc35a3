#pragma once
// The C++ sources that embed_assets writes.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "perfect_hash_builder.hpp"

namespace ombrevia::embed {

struct CompressedAsset {
    std::string request_path;
    std::vector<unsigned char> brotli;
    std::size_t original_size = 0;
};

// Defines ombrevia::assets::embedded_assets(); assets[i] goes to slot layout.slots[i].
std::string asset_table_source(const std::vector<CompressedAsset>& assets,
                               const PerfectHashLayout& layout, std::string_view script_hash);

// Defines "extern const unsigned char symbol[]" and "extern const std::size_t symbol_size".
Result<std::string> byte_array_source(std::span<const unsigned char> bytes,
                                      std::string_view symbol);

} // namespace ombrevia::embed
