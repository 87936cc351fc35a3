#include "engine/client/engine_http.hpp"

#include "engine/state/engine_endpoint.hpp"
#include "net/curl_handle.hpp"
#include "net/final_head.hpp"

namespace ombrevia {

namespace {

// Filled by curl's callbacks while the exchange runs.
struct Exchange {
    CURL* handle = nullptr;
    bool read_body = true;
    FinalHead heads;
    bool head_complete = false;   // the head of the final answer has arrived
    bool stopped_at_head = false; // we ended the transfer on purpose
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (exchange.heads.ended_by(line, exchange.handle)) {
        exchange.head_complete = true;
        if (!exchange.read_body) {
            exchange.stopped_at_head = true;
            return 0; // ends the transfer: the body is not wanted
        }
    }
    return size * count;
}

} // namespace

std::string engine_url(std::string_view target) {
    return "http://" + std::string(kEngineHost) + ":" + std::to_string(kEnginePort) +
           std::string(target);
}

Result<HttpResponse> http_request(const HttpRequest& request) {
    // The engine is on loopback: a proxy from the environment must not carry its traffic.
    auto handle = CurlHandle::open({.redirects = 10, .use_proxy = false});
    if (!handle)
        return Err{handle.error()};
    CURL* h = handle->get();

    Exchange exchange;
    exchange.handle = h;
    exchange.read_body = request.read_body;
    HttpResponse response;

    // No "Expect: 100-continue" pause before larger bodies.
    std::vector<std::string> headers{"Expect:"};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    handle->collect_body(response.body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count()));
    if (request.method == "POST") {
        const char* body = request.json_body ? request.json_body->c_str() : "";
        const auto size = request.json_body ? request.json_body->size() : 0;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        headers.emplace_back(request.json_body ? "Content-Type: application/json"
                                               : "Content-Type:");
    }
    handle->send_headers(headers);

    const CURLcode code = handle->perform();
    if (code != CURLE_OK && !exchange.head_complete)
        return Err{handle->failure_text(code, false, request.url)};

    response.status = static_cast<int>(handle->status());
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    if (code != CURLE_OK && !exchange.stopped_at_head)
        response.body_error = handle->failure_text(code, true, request.url);
    return response;
}

} // namespace ombrevia
