#pragma once
// One request of the HTTP plug-in as the page gives it to "fetch":
// {url, method?, headers?: [[name, value], ...], body?: text, connectTimeout?: ms,
//  maxRedirections?: count}.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "calls/invocation.hpp"

namespace ombrevia::plugins {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::optional<std::string> body;
    std::optional<std::uint64_t> connect_timeout_ms;
    std::optional<std::uint64_t> max_redirections;
};

struct FetchResponse {
    long status = 0;
    std::string status_text;
    std::string url; // where the request ended, after redirections
    HeaderList headers;
    std::string body;
};

// Header names and methods must be HTTP tokens, and no value may break its line.
Result<FetchRequest> decode_fetch_request(const Payload& payload);

// What "fetch_send" answers: {status, statusText, url, headers, rid}.
nlohmann::json describe_head(const FetchResponse& response, std::uint64_t rid);

} // namespace ombrevia::plugins
