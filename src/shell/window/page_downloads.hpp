#pragma once
// Downloads in the web view. One that the page starts from its own data (a link with a data URL
// or an address of the page, and a download name) is written to the user's download folder
// under that name; any other download is refused.
#include <webkit2/webkit2.h>

namespace ombrevia::shell {

void install_page_downloads(WebKitWebContext* context);

} // namespace ombrevia::shell
