/*
 * Builds the dialog plug-in, whose two operations decode the page's request and hand it to one
 * presenter shared by both. The presenter is chosen once, when the plug-in is built: the recording
 * test double only with automation on and a non-empty log path in the environment, else the GTK
 * dialogs. A request that fails to decode is answered with its error at once; otherwise the reply
 * comes when the presenter calls back.
 */
#include "shell/plugins/dialog/dialog_plugin.hpp"

#include <cstdlib>
#include <memory>

#include "shell/plugins/dialog/dialog_page_script.hpp"
#include "shell/plugins/dialog/gtk_dialogs.hpp"
#include "shell/plugins/dialog/recorded_dialogs.hpp"

namespace ombrevia::shell {

namespace {

using Presenter = std::shared_ptr<DialogPresenter>;

Presenter choose_presenter(bool automation) {
    const char* log = std::getenv("OMBREVIA_TEST_DIALOG_LOG");
    if (!automation || !log || !*log)
        return gtk_dialogs();
    const char* answers = std::getenv("OMBREVIA_TEST_DIALOG_ANSWERS");
    // With no answers variable set, the test double starts from an empty answer list.
    return recorded_dialogs(log, answers ? answers : "");
}

void message(const Presenter& presenter, PluginCall& call) {
    auto request = plugins::decode_message_request(call.payload);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    // The responder moves into the callback, so the call's own respond must not be used after this
    // line.
    presenter->message(call.host.window, *request, [respond = std::move(call.respond)](bool yes) {
        respond(Reply::success(yes));
    });
}

void save(const Presenter& presenter, PluginCall& call) {
    auto request = plugins::decode_save_request(call.payload);
    if (!request) {
        call.respond(Reply::failure(request.error()));
        return;
    }
    presenter->save(call.host.window, *request,
                    [respond = std::move(call.respond)](std::optional<std::string> path) {
                        respond(Reply::success(path ? nlohmann::json(*path) : nullptr));
                    });
}

} // namespace

Plugin dialog_plugin(bool automation) {
    Presenter presenter = choose_presenter(automation);
    return Plugin("dialog", std::string(kDialogPageScript))
        .operation("message", [presenter](PluginCall& call) { message(presenter, call); })
        .operation("save", [presenter](PluginCall& call) { save(presenter, call); });
}

} // namespace ombrevia::shell
