/*
 * Maps a request path to one embedded asset and returns it decompressed, with its MIME type.
 * resolve_asset builds a table key from the path and tries it bare, then with ".html", then with
 * "/index.html", falling back to the skeleton page. serve_asset Brotli-decodes that entry and
 * picks the type from the entry's path and the decoded bytes.
 */
#include "assets/asset_server.hpp"

#include "assets/brotli_decode.hpp"
#include "assets/mime_type.hpp"
#include "assets/percent_decode.hpp"

namespace ombrevia::assets {

namespace {

constexpr std::string_view kSkeleton = "index.html";

// The table key: "/" and the decoded path without its own leading "/", the skeleton if empty.
std::string table_key(std::string_view request_path) {
    // The slash is cut before decoding, so "/docs/" and "/docs" both give the key "/docs", and "/"
    // gives an empty path and so "/index.html".
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    const std::string decoded = percent_decode(request_path);
    std::string_view path = decoded;
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::string key("/");
    key += path.empty() ? kSkeleton : path;
    return key;
}

} // namespace

const AssetEntry* resolve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
    const std::string key = table_key(request_path);
    // The first hit wins, so an exact file beats "<key>.html", which beats the folder's own index.
    for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
        if (const AssetEntry* entry = assets.find(candidate)) {
            return entry;
        }
    }
    return assets.find(table_key(kSkeleton));
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
    const AssetEntry* entry = resolve_asset(assets, request_path);
    if (entry == nullptr) {
        return Err{"the embedded assets have no index.html"};
    }
    Result<std::vector<unsigned char>> bytes = brotli_decode({entry->data, entry->size});
    if (!bytes) {
        return Err{"asset " + std::string(entry->path) + ": " + bytes.error()};
    }
    ServedAsset served{std::string(mime_type_of(entry->path, *bytes)), std::move(*bytes),
                       std::string(entry->path)};
    return served;
}

} // namespace ombrevia::assets
