#pragma once
// One HTTP exchange with its own client (a fresh curl handle: no connection reuse) and its own
// total time limit. Blocking: call it from a thread that may wait.
#include <chrono>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "engine/client/answer_limits.hpp"

namespace ombrevia {

struct HttpRequest {
    std::string method = "GET"; // GET or POST
    std::string url;
    std::optional<std::string> json_body; // POST body sent as application/json; else empty
    // Covers connecting, sending, the answer's head and the whole body: a program that holds the
    // engine port and never answers must not hold the request for ever.
    std::chrono::milliseconds time_limit{30000};
    // False: the answer is taken at its head and the body is never read.
    bool read_body = true;
    // A body larger than this is refused (body_error) by its Content-Length, or else once the
    // bytes received pass it.
    std::size_t body_limit = kEngineJsonLimit;
};

struct HttpResponse {
    int status = 0;
    std::string content_type; // empty when the answer has none
    std::string body;
    // The client's error text when the head arrived but the body could not be read whole.
    std::optional<std::string> body_error;
};

// Fails with the client's error text ("error sending request for url (...)", ...) when no
// answer head arrived. The engine is one address: a redirect that leads away from the scheme,
// host and port of the request's URL is not followed and fails the exchange ("error following
// redirect ...: it leads away from the engine, to {url}").
Result<HttpResponse> http_request(const HttpRequest& request);

// "http://127.0.0.1:8188" followed by target (an encoded path and query).
std::string engine_url(std::string_view target);

} // namespace ombrevia
