#pragma once
// The page's own origin: a URI scheme of ours, answered from the embedded assets (or, for the
// bridge benchmark, any other source of pages).
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "assets/asset_server.hpp"
#include "base/result.hpp"

namespace ombrevia::shell {

using AssetSource = std::function<Result<assets::ServedAsset>(std::string_view request_path)>;

// Registers the scheme as secure and CORS-enabled. source must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetSource* source);

} // namespace ombrevia::shell
