#pragma once
// The window never leaves the application's page: navigations to any other address, and
// requests for new windows, are ignored. Links leave through the opener plug-in instead; a
// clicked link to a data URL becomes a download (see page_downloads.hpp).
#include <webkit2/webkit2.h>

namespace ombrevia::shell {

void install_navigation_guard(WebKitWebView* view);

} // namespace ombrevia::shell
