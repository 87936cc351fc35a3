/*
 * Turns a dist folder into generated table source: reads the files sorted by request path, derives
 * the script digest, Brotli-compresses each file, builds a perfect hash over the request paths and
 * passes all three to asset_table_source. The first failing step ends the call with its error,
 * prefixed by the folder or request path where there is one.
 */
#include "asset_table.hpp"

#include <vector>

#include "brotli_encode.hpp"
#include "dist_files.hpp"
#include "generated_sources.hpp"
#include "perfect_hash_builder.hpp"
#include "script_digest.hpp"

namespace ombrevia::embed {

Result<std::string> asset_table_source_for(const std::filesystem::path& dist) {
    Result<std::vector<DistFile>> files = read_dist_files(dist);
    if (!files) {
        return Err{files.error()};
    }
    Result<std::string> digest = script_digest(*files);
    if (!digest) {
        return Err{dist.string() + ": " + digest.error()};
    }
    std::vector<CompressedAsset> assets;
    std::vector<std::string> keys;
    for (const DistFile& f : *files) {
        Result<std::vector<unsigned char>> brotli = brotli_encode(f.bytes);
        if (!brotli) {
            return Err{f.request_path + ": " + brotli.error()};
        }
        // assets and keys are filled in the same order, so layout.slots[i] describes assets[i].
        assets.push_back({f.request_path, std::move(*brotli), f.bytes.size()});
        keys.push_back(f.request_path);
    }
    Result<PerfectHashLayout> layout = build_perfect_hash(keys);
    if (!layout) {
        return Err{layout.error()};
    }
    return asset_table_source(assets, *layout, *digest);
}

} // namespace ombrevia::embed
