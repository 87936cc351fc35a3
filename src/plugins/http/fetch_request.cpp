/*
 * Decodes the fetch payload into a FetchRequest, checking the method and header names as HTTP
 * tokens and header values for CR, LF and NUL; describe_head turns a response's head and the
 * registry id back into JSON for the page.
 */
#include "plugins/http/fetch_request.hpp"

#include <algorithm>

#include "plugins/common/plugin_args.hpp"
#include "text/json_describe.hpp"

namespace ombrevia::plugins {

using nlohmann::json;

namespace {

// A token is one or more letters, digits or these marks: "X-Id" passes, while "X Id" and "" fail.
bool is_token(std::string_view text) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool breaks_line(std::string_view value) {
    // The length of 3 keeps the NUL inside the set; a plain literal would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Why value is not a list of [name, value] pairs; empty when it is one.
std::string header_fault(const json& value, HeaderList& out) {
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    // Stops at the first bad entry; pairs before it are already in out, but the caller then
    // returns the error.
    for (const json& pair : value) {
        if (!pair.is_array() || pair.size() != 2)
            return invalid_type(pair, "a pair of strings");
        if (!pair[0].is_string() || !pair[1].is_string())
            return invalid_type(pair[0].is_string() ? pair[1] : pair[0], "a string");
        std::string name = pair[0].get<std::string>();
        std::string text = pair[1].get<std::string>();
        if (!is_token(name))
            return "invalid HTTP header name \"" + name + "\"";
        if (breaks_line(text))
            return "invalid HTTP header value for \"" + name + "\"";
        out.emplace_back(std::move(name), std::move(text));
    }
    return {};
}

} // namespace

Result<FetchRequest> decode_fetch_request(const Payload& payload) {
    PluginArgs args("fetch", payload);
    FetchRequest request;
    auto url = args.text("url");
    if (!url)
        return Err{url.error()};
    request.url = std::move(*url);
    auto method = args.optional_text("method");
    if (!method)
        return Err{method.error()};
    // Without a method the default GET stays.
    if (*method) {
        if (!is_token(**method))
            return args.invalid("method", "invalid HTTP method \"" + **method + "\"");
        request.method = std::move(**method);
    }
    auto headers = args.optional_any("headers");
    if (!headers)
        return Err{headers.error()};
    // A null value means no headers.
    if (!headers->is_null())
        if (std::string fault = header_fault(*headers, request.headers); !fault.empty())
            return args.invalid("headers", fault);
    auto body = args.optional_text("body");
    if (!body)
        return Err{body.error()};
    // An absent body stays nullopt, which set_method reads as no body.
    request.body = std::move(*body);
    // Both counts are read with optional_id, as whole numbers.
    auto timeout = args.optional_id("connectTimeout");
    if (!timeout)
        return Err{timeout.error()};
    request.connect_timeout_ms = *timeout;
    auto redirections = args.optional_id("maxRedirections");
    if (!redirections)
        return Err{redirections.error()};
    request.max_redirections = *redirections;
    return request;
}

json describe_head(const FetchResponse& response, std::uint64_t rid) {
    json headers = json::array();
    // Each header becomes a two-element array, matching the [[name, value], ...] form the page
    // sends.
    for (const auto& [name, value] : response.headers)
        headers.push_back({name, value});
    return {{"status", response.status},
            {"statusText", response.status_text},
            {"url", response.url},
            {"headers", headers},
            {"rid", rid}};
}

} // namespace ombrevia::plugins
