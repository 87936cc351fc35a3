#pragma once
// The HTTP plug-in: the page's requests, each to an address of the allow-list. "fetch" checks
// and registers a request and answers its id; "fetch_send" performs it on a thread of its own
// and answers {status, statusText, url, headers, rid}; "fetch_read_body" answers the body as
// text; "fetch_cancel_body" drops it.
#include "shell/bridge/plugin_router.hpp"

namespace ombrevia::shell {

Plugin http_plugin();

} // namespace ombrevia::shell
