/*
 * Starts GIO's asynchronous default-handler launch for an address and passes the outcome to a
 * callback once GIO finishes.
 */
#include "shell/plugins/opener/default_handler.hpp"

#include <gio/gio.h>

namespace ombrevia::shell {

namespace {

// Heap state carried through GIO's user data; on_launched deletes it after calling done, so each
// launch frees it once.
struct Launch {
    std::string address;
    std::function<void(Result<void>)> done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    auto* launch = static_cast<Launch*>(data);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        launch->done({});
    } else {
        // The message is copied into the error text before the GError is freed.
        launch->done(Err{"Failed to open " + launch->address + ": " + error->message});
        g_error_free(error);
    }
    delete launch;
}

} // namespace

void open_with_default_handler(const std::string& address, std::function<void(Result<void>)> done) {
    // The Launch owns a copy of the address, so the caller's string may go away before GIO calls
    // back.
    auto* launch = new Launch{address, std::move(done)};
    g_app_info_launch_default_for_uri_async(launch->address.c_str(), nullptr, nullptr, on_launched,
                                            launch);
}

} // namespace ombrevia::shell
