#include "engine/client/engine_http.hpp"

#include <curl/curl.h>
#include <memory>

#include "engine/state/engine_endpoint.hpp"
#include "text/http_error_text.hpp"

namespace ombrevia {

namespace {

// Filled by curl's callbacks while the exchange runs.
struct Exchange {
    CURL* handle = nullptr;
    bool read_body = true;
    bool head_complete = false;   // the head of the final answer has arrived
    bool stopped_at_head = false; // we ended the transfer on purpose
    bool location_seen = false;
    std::string body;
};

long response_code(CURL* handle) {
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // Each answer of a redirect chain, and each interim 1xx answer, starts anew.
        exchange.head_complete = false;
        exchange.location_seen = false;
    } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
        exchange.location_seen = true;
    } else if (line == "\r\n" || line == "\n") {
        const long code = response_code(exchange.handle);
        const bool redirect =
            code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
        const bool followed = redirect && exchange.location_seen;
        if (code >= 200 && !followed) {
            exchange.head_complete = true;
            if (!exchange.read_body) {
                exchange.stopped_at_head = true;
                return 0; // ends the transfer: the body is not wanted
            }
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.body.append(data, size * count);
    return size * count;
}

bool curl_ready() {
    // curl_global_init is not safe to race with first use on every build; do it once.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace

std::string engine_url(std::string_view target) {
    return "http://" + std::string(kEngineHost) + ":" + std::to_string(kEnginePort) +
           std::string(target);
}

Result<HttpResponse> http_request(const HttpRequest& request) {
    if (!curl_ready())
        return Err{http_error_text(HttpErrorKind::Builder, "")};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               &curl_easy_cleanup);
    if (!handle)
        return Err{http_error_text(HttpErrorKind::Builder, "")};
    CURL* h = handle.get();

    Exchange exchange;
    exchange.handle = h;
    exchange.read_body = request.read_body;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    auto add_header = [&](const char* line) {
        headers.reset(curl_slist_append(headers.release(), line));
    };
    // No "Expect: 100-continue" pause before larger bodies.
    add_header("Expect:");

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The engine is on loopback: a proxy from the environment must not carry its traffic.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    if (request.time_limit)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit->count()));
    if (request.method == "POST") {
        const char* body = request.json_body ? request.json_body->c_str() : "";
        const auto size = request.json_body ? request.json_body->size() : 0;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
        add_header(request.json_body ? "Content-Type: application/json" : "Content-Type:");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !exchange.head_complete) {
        if (code == CURLE_URL_MALFORMAT)
            return Err{http_error_text(HttpErrorKind::Builder, request.url)};
        long redirects = 0;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
        if (code == CURLE_TOO_MANY_REDIRECTS ||
            (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0))
            return Err{http_error_text(HttpErrorKind::Redirect, request.url)};
        return Err{http_error_text(HttpErrorKind::Request, request.url)};
    }

    HttpResponse response;
    response.status = static_cast<int>(response_code(h));
    char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    response.body = std::move(exchange.body);
    if (code != CURLE_OK && !exchange.stopped_at_head)
        response.body_error = http_error_text(HttpErrorKind::Body, request.url);
    return response;
}

} // namespace ombrevia
