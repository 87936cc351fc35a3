#pragma once
// The web view's context: a profile that persists across runs (the page keeps its settings in
// local storage), the asset scheme, the page's downloads, and automation when the tests ask for
// it.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>

#include "shell/window/asset_scheme.hpp"

namespace ombrevia::shell {

// profile_dir: where the profile lives; without one it is kept in memory only.
WebKitWebContext* create_web_context(const std::optional<std::filesystem::path>& profile_dir,
                                     const AssetSource* assets, bool automation);

} // namespace ombrevia::shell
