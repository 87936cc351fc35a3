#pragma once
// Lets WebKitWebDriver drive the main window: each automation session gets our one view
// when it asks for a browsing context.
#include <webkit2/webkit2.h>

namespace ombrevia::shell {

// *view is read when a session asks, so it may be set after this call.
void serve_automation_sessions(WebKitWebContext* context, WebKitWebView* const* view);

} // namespace ombrevia::shell
