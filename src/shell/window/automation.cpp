/*
 * Hooks the automation sessions of a web context: each one gets the product name as its
 * application info and, when it asks for a web view, the view stored at the pointer given at
 * setup.
 */
#include "shell/window/automation.hpp"

#include <string>

#include "config/descriptor.hpp"

namespace ombrevia::shell {

namespace {

WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
    return *static_cast<WebKitWebView* const*>(data);
}

void on_session_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    std::string name(descriptor::product_name);
    webkit_application_info_set_name(info, name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Each started session gets its own create-web-view handler, and all of them share the same
    // view pointer.
    g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), data);
}

} // namespace

void serve_automation_sessions(WebKitWebContext* context, WebKitWebView* const* view) {
    g_signal_connect(context, "automation-started", G_CALLBACK(on_session_started),
                     const_cast<WebKitWebView**>(view));
}

} // namespace ombrevia::shell
