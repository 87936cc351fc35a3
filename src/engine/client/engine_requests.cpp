#include "engine/client/engine_requests.hpp"

#include <chrono>

#include "base/bounded_json_parse.hpp"
#include "base/mime_for_extension.hpp"
#include "engine/client/engine_http.hpp"
#include "engine/client/mock_mode.hpp"
#include "engine/client/ws_relay.hpp"
#include "engine/state/mock_switch.hpp"
#include "net/http_error_text.hpp"
#include "platform/lower_case.hpp"
#include "text/charset_decode.hpp"
#include "text/data_url.hpp"
#include "text/percent_encode.hpp"
#include "text/reason_phrase.hpp"

namespace ombrevia {

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// The engine validates a submitted graph before it answers: milliseconds for ours on a quiet
// machine, seconds for a large one on a loaded machine. A minute is far beyond that.
constexpr auto kPromptLimit = 60s;
// Interrupting and refreshing answer at once; the margin is for a loaded machine.
constexpr auto kCommandLimit = 30s;

std::string json_fault_text(JsonFault fault, const std::string& url) {
    std::string text = http_error_text(HttpErrorKind::Decode, url);
    if (fault == JsonFault::TooDeep)
        text += ": it nests deeper than " + std::to_string(kJsonDepthLimit) + " levels";
    return text;
}

// The body checked and passed on as text: a value built from it could take many times its size.
Result<JsonText> checked_json_body(HttpResponse&& response, const std::string& url) {
    if (response.body_error)
        return Err{*response.body_error};
    if (const auto fault = json_fault_in(response.body))
        return Err{json_fault_text(*fault, url)};
    // The parser passes over a leading byte-order mark; the page's does not.
    if (response.body.starts_with("\xEF\xBB\xBF"))
        response.body.erase(0, 3);
    return JsonText{std::move(response.body)};
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

Result<void> post_without_body(std::string_view target) {
    HttpRequest request;
    request.method = "POST";
    request.url = engine_url(target);
    request.time_limit = kCommandLimit;
    request.read_body = false;
    auto response = http_request(request);
    if (!response)
        return Err{response.error()};
    return {};
}

// The part after the last dot; a name without a dot is its own extension.
std::string_view last_dot_suffix(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

} // namespace

std::string engine_refusal_text(int status, std::string_view content_type, std::string_view body) {
    return "ComfyUI Error (" + status_line_text(status) +
           "): " + decode_body_text(body, content_type);
}

Result<JsonText> send_prompt(AppHandle& app, const nlohmann::json& prompt) {
    if (is_mock_mode()) {
        run_mock_progress(app, std::string(kMockPromptId));
        return JsonText{ordered_json{{"prompt_id", kMockPromptId}}.dump()};
    }
    HttpRequest request;
    request.method = "POST";
    request.url = engine_url("/prompt");
    nlohmann::json sent = nlohmann::json::object();
    sent["prompt"] = prompt;
    sent["client_id"] = kWsClientId;
    request.json_body = sent.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.time_limit = kPromptLimit;
    auto response = http_request(request);
    if (!response)
        return Err{response.error()};
    if (is_success(response->status))
        return checked_json_body(std::move(*response), request.url);
    // An unreadable refusal body still reports the status, with nothing after it.
    const std::string_view body = response->body_error ? std::string_view() : response->body;
    return Err{engine_refusal_text(response->status, response->content_type, body)};
}

Result<JsonText> get_comfyui_history(const std::string& prompt_id) {
    if (is_mock_mode())
        return JsonText{mock_history(prompt_id).dump()};
    HttpRequest request;
    request.url = engine_url("/history/" + percent_encode(prompt_id));
    request.time_limit = 15s;
    auto response = http_request(request);
    if (!response)
        return Err{response.error()};
    return checked_json_body(std::move(*response), request.url);
}

Result<std::string> get_comfyui_image(const std::string& filename, const std::string& subfolder,
                                      const std::string& image_type) {
    if (is_mock_mode())
        return std::string(mock_image_data_url(filename));
    HttpRequest request;
    request.url = engine_url("/view?filename=" + percent_encode(filename) + "&subfolder=" +
                             percent_encode(subfolder) + "&type=" + percent_encode(image_type));
    request.time_limit = 30s;
    request.body_limit = kEngineMediaLimit;
    auto response = http_request(request);
    if (!response)
        return Err{response.error()};
    if (response->body_error)
        return Err{*response->body_error};
    const std::string extension = platform::to_lower_full(last_dot_suffix(filename));
    return encode_data_url(mime_for_extension(extension, MimeTable::EngineFile), response->body);
}

Result<bool> check_node_registered(const std::string& node_type) {
    return check_node_registered(node_type, http_request);
}

Result<bool>
check_node_registered(const std::string& node_type,
                      const std::function<Result<HttpResponse>(const HttpRequest&)>& send) {
    if (is_mock_mode())
        return true;
    HttpRequest request;
    request.url = engine_url("/object_info");
    request.time_limit = 2s;
    auto response = send(request);
    // An engine that does not answer has no such node; a client that cannot be built is a
    // fault of ours, not an answer.
    if (!response && response.error() == http_error_text(HttpErrorKind::Builder, ""))
        return Err{response.error()};
    if (!response || !is_success(response->status))
        return false;
    if (response->body_error)
        return Err{*response->body_error};
    bool registered = false;
    const auto fault = json_fault_in(response->body, kJsonDepthLimit, [&](const std::string& name) {
        registered |= name == node_type;
    });
    if (fault)
        return Err{json_fault_text(*fault, request.url)};
    return registered;
}

Result<void> interrupt_comfyui() {
    return post_without_body("/interrupt");
}

Result<void> refresh_comfyui() {
    return post_without_body("/refresh_checkpoints");
}

} // namespace ombrevia
