#include "engine/client/engine_http.hpp"

#include <memory>

#include "engine/state/engine_endpoint.hpp"
#include "net/curl_handle.hpp"
#include "net/final_head.hpp"
#include "net/http_error_text.hpp"

namespace ombrevia {

namespace {

// Filled by curl's callbacks while the exchange runs.
struct Exchange {
    CURL* handle = nullptr;
    bool read_body = true;
    std::size_t body_limit = 0;
    std::string* body = nullptr;
    FinalHead heads;
    std::string origin;           // "http://127.0.0.1:8188/": where redirects may lead
    std::string location;         // of the head being read, as sent
    std::string left_for;         // where a redirect away from the engine led
    bool head_complete = false;   // the head of the final answer has arrived
    bool stopped_at_head = false; // we ended the transfer on purpose
    bool too_large = false;       // by the final answer's Content-Length
};

constexpr std::string_view kLocation = "location:";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The absolute address location names from url, or empty when it names none curl can follow.
std::string resolved(std::string_view url, const std::string& location) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
    if (!parts ||
        curl_url_set(parts.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK ||
        curl_url_set(parts.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK)
        return {};
    char* text = nullptr;
    if (curl_url_get(parts.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
        return {};
    std::string absolute(text);
    curl_free(text);
    return absolute;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/"))
        exchange.location.clear();
    else if (line.size() >= kLocation.size() &&
             curl_strnequal(line.data(), kLocation.data(), kLocation.size()))
        exchange.location = trimmed(line.substr(kLocation.size()));
    const bool final_head = exchange.heads.ended_by(line, exchange.handle);
    if (!final_head && trimmed(line).empty() && !exchange.location.empty()) {
        // curl is about to follow this one: only to the engine itself.
        char* current = nullptr;
        curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &current);
        std::string target = resolved(current ? current : "", exchange.location);
        if (exchange.origin.empty() || !target.starts_with(exchange.origin)) {
            exchange.left_for = target.empty() ? exchange.location : std::move(target);
            return 0;
        }
    }
    if (final_head) {
        exchange.head_complete = true;
        if (!exchange.read_body) {
            exchange.stopped_at_head = true;
            return 0; // ends the transfer: the body is not wanted
        }
        curl_off_t length = -1;
        curl_easy_getinfo(exchange.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > static_cast<curl_off_t>(exchange.body_limit)) {
            exchange.too_large = true;
            return 0; // refused before a byte of it is read
        }
        // Room for the whole body at once: no doubling copies while it arrives.
        if (length > 0)
            exchange.body->reserve(static_cast<std::size_t>(length));
    }
    return size * count;
}

std::string too_large_text(std::string_view url, std::size_t limit) {
    return http_error_text(HttpErrorKind::Body, url) + ": the engine's answer is larger than " +
           mebibytes_text(limit);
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

    HttpResponse response;
    Exchange exchange;
    exchange.handle = h;
    exchange.read_body = request.read_body;
    exchange.body_limit = request.body_limit;
    exchange.body = &response.body;
    // The request's own scheme, host and port: every request goes to the engine.
    exchange.origin = resolved(request.url, "/");

    // No "Expect: 100-continue" pause before larger bodies.
    std::vector<std::string> headers{"Expect:"};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    handle->collect_body(response.body, request.body_limit);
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
    if (!exchange.left_for.empty())
        return Err{http_error_text(HttpErrorKind::Redirect, request.url) +
                   ": it leads away from the engine, to " + exchange.left_for};
    if (code != CURLE_OK && !exchange.head_complete)
        return Err{handle->failure_text(code, false, request.url)};

    response.status = static_cast<int>(handle->status());
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    if (exchange.too_large || handle->body_over_limit()) {
        response.body.clear();
        response.body.shrink_to_fit();
        response.body_error = too_large_text(request.url, request.body_limit);
    } else if (code != CURLE_OK && !exchange.stopped_at_head) {
        response.body_error = handle->failure_text(code, true, request.url);
    }
    return response;
}

} // namespace ombrevia
