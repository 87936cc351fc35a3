/*
 * Tests three things: the decoding of fetch arguments into FetchRequest, the FetchRegistry that
 * tracks a request from registration through sending to the reading of its body, and the JSON head
 * returned for a response.
 */
#include <gtest/gtest.h>

#include "plugins/http/fetch_registry.hpp"
#include "plugins/http/fetch_request.hpp"
#include "support/plugin_payloads.hpp"

using namespace ombrevia;
using namespace ombrevia::plugins;
using nlohmann::json;
using test::args;

namespace {

FetchRequest request_to(const char* url) {
    FetchRequest request;
    request.url = url;
    return request;
}

TEST(FetchRequest, DecodesTheRequest) {
    // Only url is required. The method defaults to GET, the headers to none and the body to
    // absent.
    auto plain = decode_fetch_request(args(R"({"url":"https://civitai.com/api/v1/models"})"));
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->url, "https://civitai.com/api/v1/models");
    EXPECT_EQ(plain->method, "GET");
    EXPECT_TRUE(plain->headers.empty());
    EXPECT_FALSE(plain->body);

    // Headers come as a list of name/value pairs, and an empty value is accepted.
    auto full = decode_fetch_request(args(R"({"url":"http://localhost:8188/prompt",
        "method":"POST","headers":[["Content-Type","application/json"],["X-Empty",""]],
        "body":"{}","connectTimeout":5000,"maxRedirections":3})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->method, "POST");
    EXPECT_EQ(full->headers, (HeaderList{{"Content-Type", "application/json"}, {"X-Empty", ""}}));
    EXPECT_EQ(full->body, "{}");
    EXPECT_EQ(full->connect_timeout_ms, 5000u);
    EXPECT_EQ(full->max_redirections, 3u);
}

TEST(FetchRequest, RefusesWhatCannotBeSent) {
    // A method or header name that holds a space is refused. So is a header value holding CR LF,
    // which would start a new header line. Headers given as a map, and timeouts that are negative
    // or fractional, are refused too.
    const test::Refusals cases = {
        {R"({})", "command fetch missing required key url"},
        {R"({"url":"u","method":"GET /x"})",
         "invalid args `method` for command `fetch`: invalid HTTP method \"GET /x\""},
        {R"({"url":"u","headers":[["Bad Name","v"]]})",
         "invalid args `headers` for command `fetch`: invalid HTTP header name \"Bad Name\""},
        {R"({"url":"u","headers":[["X-A","v\r\nX-B: w"]]})",
         "invalid args `headers` for command `fetch`: invalid HTTP header value for \"X-A\""},
        {R"({"url":"u","headers":{"X-A":"v"}})",
         "invalid args `headers` for command `fetch`: invalid type: map, expected a sequence"},
        {R"({"url":"u","connectTimeout":-1})",
         "invalid args `connectTimeout` for command `fetch`: invalid value: integer `-1`, "
         "expected u64"},
        {R"({"url":"u","connectTimeout":1.5})",
         "invalid args `connectTimeout` for command `fetch`: invalid type: floating point `1.5`, "
         "expected u64"},
    };
    test::expect_refusals(decode_fetch_request, cases);
}

TEST(FetchRegistry, EachRequestIsSentOnceAndItsBodyReadOnce) {
    FetchRegistry registry;
    // Ids are handed out in order from 1, as the error texts below show for requests 1 and 3.
    auto first = registry.add(request_to("http://localhost:8188/a"));
    auto second = registry.add(request_to("http://localhost:8188/b"));
    EXPECT_NE(first, second);

    // The registry keeps the order add, start, answered, take_body. A body cannot be taken before
    // sending or before the answer, and a request starts at most once.
    EXPECT_EQ(registry.take_body(first).error(), "request 1 has not been sent");
    auto started = registry.start(first);
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(started->url, "http://localhost:8188/a");
    EXPECT_EQ(registry.start(first).error(), "request 1 was already sent");
    EXPECT_EQ(registry.take_body(first).error(), "the answer to request 1 has not arrived");

    registry.answered(first, "{\"items\":[]}");
    EXPECT_EQ(*registry.take_body(first), "{\"items\":[]}");
    // Taking the body removes the entry, so a second take finds no request.
    EXPECT_EQ(registry.take_body(first).error(), "no request with id 1");

    // Dropped while under way: the late answer is not kept.
    ASSERT_TRUE(registry.start(second).ok());
    registry.drop(second);
    registry.answered(second, "late");
    // The size is 0 because the first entry was taken and the second, dropped while under way,
    // ignored its late answer.
    EXPECT_EQ(registry.size(), 0u);

    auto failing = registry.add(request_to("http://localhost:8188/c"));
    ASSERT_TRUE(registry.start(failing).ok());
    // A failed request is removed at once, leaving nothing to read.
    registry.failed(failing);
    EXPECT_EQ(registry.take_body(failing).error(), "no request with id 3");
    EXPECT_EQ(registry.start(99).error(), "no request with id 99");
}

TEST(FetchResponse, HeadCarriesStatusHeadersAndId) {
    FetchResponse response{200, "OK", "http://x/", {{"Content-Type", "text/plain"}}, "body"};
    // The head carries the status, status text, final url and headers, plus the registry id as
    // rid, but not the body.
    EXPECT_EQ(describe_head(response, 7),
              json::parse(R"({"status":200,"statusText":"OK","url":"http://x/",
                              "headers":[["Content-Type","text/plain"]],"rid":7})"));
}

} // namespace
