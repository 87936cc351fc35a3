// The shared curl client: how its failures are named, redirects taken or handed back, and the
// way past a proxy that the environment names.
#include <gtest/gtest.h>

#include "net/curl_handle.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"

using namespace ombrevia;
using ombrevia::test::ScopedEnv;
using ombrevia::test::ScriptedHttpServer;
using ombrevia::test::ScriptedReply;

namespace {

// Content-Length matches the body, so curl reads the reply whole and ends with CURLE_OK.
ScriptedReply answer(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", body};
}

// What the exchange ends with: its curl code, and the body when there is one.
struct Outcome {
    CURLcode code = CURLE_OK;
    std::string body;
};

// Sets the address and a body sink, then performs one transfer; redirects and proxy use come from
// how the handle was opened.
Outcome run(CurlHandle& handle, const std::string& url) {
    Outcome outcome;
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    handle.collect_body(outcome.body);
    outcome.code = handle.perform();
    return outcome;
}

// The kind depends on context as well as the code. A timeout before any head is a Request failure,
// and after one it is a Body failure. An unsupported scheme is a Builder failure on the first
// address, and a Redirect failure once a redirect has been taken.
TEST(CurlHandle, FailureKinds) {
    const struct {
        CURLcode code;
        bool head_arrived;
        long redirects;
        HttpErrorKind kind;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, false, 0, HttpErrorKind::Request},
        {CURLE_OPERATION_TIMEDOUT, false, 3, HttpErrorKind::Request},
        {CURLE_URL_MALFORMAT, false, 0, HttpErrorKind::Builder},
        // The address's own scheme, then one that a redirect names.
        {CURLE_UNSUPPORTED_PROTOCOL, false, 0, HttpErrorKind::Builder},
        {CURLE_UNSUPPORTED_PROTOCOL, false, 2, HttpErrorKind::Redirect},
        {CURLE_TOO_MANY_REDIRECTS, false, 10, HttpErrorKind::Redirect},
        {CURLE_PARTIAL_FILE, true, 0, HttpErrorKind::Body},
        {CURLE_OPERATION_TIMEDOUT, true, 1, HttpErrorKind::Body},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_kind(c.code, c.head_arrived, c.redirects), c.kind)
            << curl_easy_strerror(c.code) << ", redirects " << c.redirects;
    }
}

TEST(CurlHandle, FailureTextsNameTheKindAndCurlGivesTheDetail) {
    std::string refused;
    {
        // The server is gone when this block ends, so its port has no listener and the connection
        // is refused.
        ScriptedHttpServer closed({});
        refused = closed.url("/gone");
    }
    auto handle = CurlHandle::open({});
    ASSERT_TRUE(handle) << handle.error();
    const CURLcode code = run(*handle, refused).code;
    // The failure text names only the kind and the address, while curl's own description comes
    // from detail.
    EXPECT_EQ(handle->failure_text(code, false, refused),
              "error sending request for url (" + refused + ")");
    EXPECT_TRUE(handle->detail(code).starts_with("Failed to connect to 127.0.0.1 port"))
        << handle->detail(code);

    ScriptedHttpServer loop({"HTTP/1.1 302 Found\r\nLocation: /again\r\nConnection: close\r\n"
                             "Content-Length: 0\r\n\r\n",
                             ""});
    // With a limit of two, the endless redirect draws the first request plus two follows, three in
    // all, and effective_url reports the last address reached.
    auto limited = CurlHandle::open({.redirects = 2});
    ASSERT_TRUE(limited) << limited.error();
    const CURLcode too_many = run(*limited, loop.url("/start")).code;
    EXPECT_EQ(limited->failure_text(too_many, false, loop.url("/start")),
              "error following redirect for url (" + loop.url("/start") + ")");
    EXPECT_EQ(limited->detail(too_many), "Maximum (2) redirects followed");
    EXPECT_EQ(limited->effective_url(""), loop.url("/again"));
    EXPECT_EQ(loop.requests().size(), 3u);
}

TEST(CurlHandle, WithNoRedirectsARedirectIsTheAnswer) {
    ScriptedHttpServer moved(
        {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /there\r\nContent-Length: 5\r\n\r\n",
         "moved"});
    // A limit of zero makes the 307 the final answer, body included, after a single request.
    auto handle = CurlHandle::open({.redirects = 0});
    ASSERT_TRUE(handle) << handle.error();
    const Outcome outcome = run(*handle, moved.url("/here"));
    ASSERT_EQ(outcome.code, CURLE_OK) << handle->detail(outcome.code);
    EXPECT_EQ(handle->status(), 307);
    EXPECT_EQ(outcome.body, "moved");
    EXPECT_EQ(moved.requests().size(), 1u);
}

TEST(CurlHandle, AProxyFromTheEnvironmentIsUsedUnlessRefused) {
    ScriptedHttpServer proxy(answer("proxied"));
    ScriptedHttpServer server(answer("direct"));
    ScopedEnv http_proxy("http_proxy", proxy.url(""));
    // Both spellings are cleared so a no_proxy value in the test environment cannot exempt the
    // local server.
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    // With use_proxy true the request must go through http_proxy, and with it false the proxy must
    // be ignored, so each server sees exactly one request.
    for (const bool use_proxy : {true, false}) {
        auto handle = CurlHandle::open({.redirects = 0, .use_proxy = use_proxy});
        ASSERT_TRUE(handle) << handle.error();
        const Outcome outcome = run(*handle, server.url("/object_info"));
        ASSERT_EQ(outcome.code, CURLE_OK) << handle->detail(outcome.code);
        EXPECT_EQ(outcome.body, use_proxy ? "proxied" : "direct");
    }
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A request sent through the proxy carries the full target address on its request line, not
    // just the path.
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + server.url("/object_info") + " "))
        << proxy.requests()[0];
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlHandle, OnlyHttpAndHttps) {
    auto handle = CurlHandle::open({});
    ASSERT_TRUE(handle) << handle.error();
    // curl itself refuses the file scheme, and with no redirect taken this counts as a builder
    // failure.
    const CURLcode code = run(*handle, "file:///etc/hostname").code;
    EXPECT_EQ(code, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(handle->failure_text(code, false, "file:///etc/hostname"),
              "builder error for url (file:///etc/hostname)");
}

} // namespace
