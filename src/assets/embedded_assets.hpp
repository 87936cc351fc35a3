#pragma once
// The page's built files, stored Brotli-compressed in the executable, with the script digest
// for a content security policy. The table is a minimal perfect hash made at build time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "assets/perfect_hash.hpp"

namespace ombrevia::assets {

struct AssetEntry {
    std::string_view path;     // request path, with its leading "/"
    const unsigned char* data; // one raw Brotli stream of the whole file
    std::size_t size;
};

struct EmbeddedAssets {
    std::uint64_t hash_key;
    std::span<const Displacement> displacements; // one per bucket
    std::span<const AssetEntry> entries;         // in slot order
    std::string_view script_hash;                // "'sha256-<base64>'"

    // Exact match; one hash and one comparison.
    const AssetEntry* find(std::string_view request_path) const;
};

// Defined by the source that the embed_assets tool generates.
const EmbeddedAssets& embedded_assets();

} // namespace ombrevia::assets
