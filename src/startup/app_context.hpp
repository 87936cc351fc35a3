#pragma once
// Everything the shell builds the application from; fixed for the whole run.
#include <functional>

#include "assets/embedded_assets.hpp"
#include "config/outside_addresses.hpp"
#include "permissions/scopes.hpp"

namespace ombrevia {

struct AppContext {
    const assets::EmbeddedAssets* assets = nullptr;
    // The page is told the same addresses that the allow-list names.
    OutsideAddresses addresses;
    acl::Scopes scopes;
};

AppContext build_app_context(const assets::EmbeddedAssets& assets);

// Builds the context on a named start-up thread with an 8 MiB stack and waits for it. Ends the
// process like the start-up of the shell does: exit 101 with one line on standard error.
AppContext build_app_context_on_startup_thread(const assets::EmbeddedAssets& assets);
AppContext run_on_startup_thread(const std::function<AppContext()>& build);

} // namespace ombrevia
