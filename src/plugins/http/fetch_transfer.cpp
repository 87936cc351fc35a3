/*
 * Sends a fetch through a CurlHandle set up for no automatic redirects: perform_once makes one
 * request, filling the head of a FetchResponse through on_header and its body through the handle,
 * and perform_fetch chains such requests, checking each named target against the allow-list before
 * rebuilding the request with redirected_request.
 */
#include "plugins/http/fetch_transfer.hpp"

#include <algorithm>

#include "net/curl_handle.hpp"
#include "net/http_error_text.hpp"
#include "plugins/http/fetch_redirect.hpp"

namespace ombrevia::plugins {

namespace {

// Hard cap on the redirections followed; a maxRedirections above it is clamped.
constexpr std::uint64_t kMaxRedirections = 10;

// The page's fetch words each failure to get an answer as one of sending.
std::string sending_error(std::string_view url, std::string_view detail) {
    // Example: a url and "too many redirects" become the request-error text for that url, then a
    // colon, then the detail.
    return http_error_text(HttpErrorKind::Request, url) + ": " + std::string(detail);
}

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// Each response head (an interim 1xx, then the final one) starts over; the last is the answer's.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* out) {
    auto& response = *static_cast<FetchResponse*>(out);
    std::string_view line = trim_line_end(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
        response.headers.clear();
        response.status_text.clear();
        // "HTTP/1.1 200 OK": the reason follows the second space, when there is one.
        auto code = line.find(' ');
        auto reason = code == std::string_view::npos ? code : line.find(' ', code + 1);
        if (reason != std::string_view::npos)
            response.status_text = std::string(line.substr(reason + 1));
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // Headers without a colon, including the empty line that ends a head, are skipped; the
        // value loses leading spaces and tabs but keeps trailing ones.
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

void set_method(CURL* curl, const FetchRequest& request) {
    const std::string& method = request.method;
    // Curl sends POSTFIELDS as a POST and keeps only the pointer, so request must outlive the
    // perform; the explicit size lets NUL bytes through, and any other method renames the verb.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
        if (method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        // A HEAD without a body tells curl to read no body.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        // Other methods without a body only rename the verb; GET is curl's default.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// One request, no redirection followed; `redirect` gets the absolute target a 3xx names.
Result<FetchResponse> perform_once(const FetchRequest& request, std::string& redirect) {
    // Redirections are followed by hand so that each target meets the allow-list first.
    CurlSetup setup{.redirects = 0};
    if (request.connect_timeout_ms)
        setup.connect_limit = std::chrono::milliseconds(*request.connect_timeout_ms);
    auto handle = CurlHandle::open(setup);
    if (!handle)
        return Err{sending_error(request.url, "no HTTP client")};
    CURL* c = handle->get();
    FetchResponse response;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // The empty string has curl offer every encoding it supports and decode the answer.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    handle->collect_body(response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    set_method(c, request);

    std::vector<std::string> headers;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is how curl is told to send a header with an empty value.
        headers.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    handle->send_headers(headers);

    const CURLcode code = handle->perform();
    if (code != CURLE_OK)
        return Err{sending_error(request.url, handle->detail(code))};
    response.status = handle->status();
    response.url = handle->effective_url(request.url);
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    // Curl still reports the absolute Location target of a redirect it did not follow; the string
    // is empty when there is none.
    redirect = target ? target : "";
    return response;
}

} // namespace

Result<FetchResponse> perform_fetch(const FetchRequest& request, const acl::Scopes& scopes) {
    // Example: maxRedirections 2 gives a limit of 2, while an absent value or 99 gives 10.
    const std::uint64_t limit =
        std::min(request.max_redirections.value_or(kMaxRedirections), kMaxRedirections);
    FetchRequest hop = request;
    for (std::uint64_t followed = 0;; ++followed) {
        std::string target;
        auto response = perform_once(hop, target);
        // Returns the response as it is on an error, a limit of 0, a missing target, or a status
        // is_followed_redirect rejects.
        if (!response || limit == 0 || target.empty() || !is_followed_redirect(response->status))
            return response;
        // followed counts hops already made: with limit 2, two redirections are followed and a
        // third redirect answer fails here.
        if (followed == limit)
            return Err{sending_error(hop.url, "too many redirects")};
        // The target is checked before it is ever requested.
        if (auto allowed = acl::check_http_url(scopes, target); !allowed)
            return Err{allowed.error()};
        hop = redirected_request(hop, response->status, std::move(target));
    }
}

} // namespace ombrevia::plugins
