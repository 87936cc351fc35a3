#pragma once
// Answers the web view's requests for the page's own origin from the embedded assets.
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_assets.hpp"
#include "base/result.hpp"

namespace ombrevia::assets {

struct ServedAsset {
    std::string mime_type;
    std::vector<unsigned char> bytes; // decoded
    std::string path;                 // the table entry answered, with its leading "/"
};

// Unknown paths get the skeleton, so a reload on any path shows the interface.
Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

// The table entry a request path resolves to; nullptr when even "index.html" is missing.
const AssetEntry* resolve_asset(const EmbeddedAssets& assets, std::string_view request_path);

} // namespace ombrevia::assets
