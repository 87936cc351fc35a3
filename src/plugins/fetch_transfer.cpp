/*
 * Performs an HTTP request with libcurl, using one easy handle per hop: perform_once fills a
 * FetchResponse through on_body and on_header and reports the redirect target it did not follow,
 * and perform_fetch repeats it, checking each target against the allow-list and rebuilding the
 * request with redirected_request.
 */
#include "plugins/fetch_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "plugins/fetch_redirect.hpp"

namespace ombrevia::plugins {

namespace {

// Upper bound on hops followed; a larger maxRedirections is clamped to it.
constexpr std::uint64_t kMaxRedirections = 10;

// Appends each chunk to the WRITEDATA string; returning any count but size * count makes curl
// abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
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
        // Lines without a colon, such as the blank line that closes a head, are skipped; only
        // leading blanks leave the value, so "X-A:  b " stores "b ".
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

// Lets unique_ptr free either an easy handle or a header list with the matching curl call.
struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void set_method(CURL* curl, const FetchRequest& request) {
    const std::string& method = request.method;
    // POSTFIELDS makes it a POST and curl keeps only the pointer, so request must outlive the
    // perform; the explicit size lets NUL bytes through, and any other method renames the verb.
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
        if (method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        // HEAD without a body asks curl not to read a body.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// One request, no redirection followed; `redirect` gets the absolute target a 3xx names.
Result<FetchResponse> perform_once(const FetchRequest& request, std::string& redirect) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return Err{"error sending request for url (" + request.url + "): no HTTP client"};
    CURL* c = curl.get();
    FetchResponse response;
    // Curl writes its detailed message here on failure; it is zeroed so that an unused buffer
    // reads as empty.
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirections are followed by hand so that each target meets the allow-list first.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    if (request.connect_timeout_ms)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(*request.connect_timeout_ms));
    // The empty string has curl offer every encoding it supports and decode the answer.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
    set_method(c, request);

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is how curl is told to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        if (curl_slist* grown = curl_slist_append(list, line.c_str()))
            list = grown;
    }
    std::unique_ptr<curl_slist, CurlDeleter> headers(list);
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        std::string detail = error[0] ? error : curl_easy_strerror(code);
        return Err{"error sending request for url (" + request.url + "): " + detail};
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    char* target = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
    // Curl still reports the absolute Location target of a 3xx it did not follow; empty means no
    // target.
    redirect = target ? target : "";
    return response;
}

} // namespace

Result<FetchResponse> perform_fetch(const FetchRequest& request, const acl::Scopes& scopes) {
    // Example: maxRedirections 3 gives a limit of 3, while an absent value or 50 gives 10.
    const std::uint64_t limit =
        std::min(request.max_redirections.value_or(kMaxRedirections), kMaxRedirections);
    FetchRequest hop = request;
    for (std::uint64_t followed = 0;; ++followed) {
        std::string target;
        auto response = perform_once(hop, target);
        // An error, a limit of 0, an answer without a target, or a status that is not followed
        // ends the loop with this response as it is.
        if (!response || limit == 0 || target.empty() || !is_followed_redirect(response->status))
            return response;
        // followed counts hops already made: with limit 3, three redirections are followed and a
        // fourth redirect answer fails here.
        if (followed == limit)
            return Err{"error sending request for url (" + hop.url + "): too many redirects"};
        // Each target is checked before it is requested, so a refusal stops the chain without
        // contacting it.
        if (auto allowed = acl::check_http_url(scopes, target); !allowed)
            return Err{allowed.error()};
        hop = redirected_request(hop, response->status, std::move(target));
    }
}

} // namespace ombrevia::plugins
