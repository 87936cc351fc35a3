#include "events/event_batch.hpp"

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

void number_script(std::string& script, std::uint64_t number) {
    script.resize(script.size() - kClosing.size());
    script += ',';
    script += std::to_string(number);
    script += kClosing;
}

void EventBatch::add(std::string_view encoded) {
    if (scripts_.empty() || scripts_.back().size() + encoded.size() + 1 > limit_) {
        scripts_.emplace_back(kOpening);
    } else {
        std::string& script = scripts_.back();
        script.resize(script.size() - kClosing.size());
        script += ',';
    }
    std::string& script = scripts_.back();
    script += encoded;
    script += kClosing;
}

std::vector<std::string> EventBatch::take() {
    std::vector<std::string> scripts;
    scripts.swap(scripts_);
    return scripts;
}

} // namespace ombrevia::shell
