#include "shell/event_batch.hpp"

namespace ombrevia::shell {

namespace {

// A call with one JSON argument, which the page's engine reads as JSON instead of compiling a
// script: twice the rate. Before the page's half is there, the call fails, and is ignored.
constexpr std::string_view kOpening = "window.__ombrevia_events([";
constexpr std::string_view kClosing = "]);";

} // namespace

std::string encode_event(std::string_view event, const nlohmann::ordered_json& payload) {
    const auto replace = nlohmann::json::error_handler_t::replace;
    std::string text = nlohmann::json(std::string(event)).dump(-1, ' ', false, replace);
    text += ',';
    text += payload.dump(-1, ' ', false, replace);
    return text;
}

void EventBatch::add(std::string_view encoded) {
    if (script_.empty()) {
        script_ = kOpening;
    } else {
        script_.resize(script_.size() - kClosing.size());
        script_ += ',';
    }
    script_ += encoded;
    script_ += kClosing;
}

std::string EventBatch::take() {
    std::string script;
    script.swap(script_);
    return script;
}

} // namespace ombrevia::shell
