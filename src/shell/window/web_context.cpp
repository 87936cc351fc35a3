/*
 * Creates the web context: a website data manager on disk, or an ephemeral one without a profile,
 * then the asset scheme, the page's downloads and, when asked, automation.
 */
#include "shell/window/web_context.hpp"

#include "shell/window/page_downloads.hpp"

namespace ombrevia::shell {

namespace {

WebKitWebsiteDataManager* data_manager(const std::optional<std::filesystem::path>& profile_dir) {
    if (!profile_dir)
        return webkit_website_data_manager_new_ephemeral();
    // Data and cache go to separate subfolders of the profile directory, "data" and "cache".
    std::string data = (*profile_dir / "data").string();
    std::string cache = (*profile_dir / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
}

} // namespace

WebKitWebContext* create_web_context(const std::optional<std::filesystem::path>& profile_dir,
                                     const AssetSource* assets, bool automation) {
    WebKitWebsiteDataManager* manager = data_manager(profile_dir);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the local one is released.
    g_object_unref(manager);
    register_asset_scheme(context, assets);
    install_page_downloads(context);
    if (automation)
        webkit_web_context_set_automation_allowed(context, TRUE);
    return context;
}

} // namespace ombrevia::shell
