/*
 * Checks the engine HTTP client against a scripted local server, along with the helpers that shape
 * its texts. Each test builds an HttpRequest, passes it to http_request, and reads either the
 * Result's error text or the response fields: status, body, body_error and content_type. Where the
 * wire form matters, it searches the raw request the server recorded. A failure before any
 * response head makes the whole call fail. A body that fails after the head still gives an ok
 * response, with body_error set.
 */
#include <gtest/gtest.h>

#include "engine/client/engine_http.hpp"
#include "engine/client/engine_requests.hpp"
#include "net/http_error_text.hpp"
#include "support/scripted_http_server.hpp"
#include "text/percent_encode.hpp"
#include "text/reason_phrase.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using ombrevia::test::ScriptedHttpServer;
using ombrevia::test::ScriptedReply;

namespace {

TEST(EngineHttp, PostsJsonWithoutOriginOrExpect) {
    ScriptedHttpServer server({});
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/prompt");
    // 2 << 20 is 2,097,152 spaces, so the two-byte object sits at the very end of a body over 2
    // MiB.
    request.json_body = std::string(2 << 20, ' ') + "{}"; // large enough for curl to wait
    auto response = http_request(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "{}");
    // requests() holds each request as received, head and body in one string, so header checks
    // search the text and the body check looks at its end.
    const auto raw = server.requests().at(0);
    EXPECT_TRUE(raw.starts_with("POST /prompt HTTP/1.1\r\n")) << raw.substr(0, 200);
    EXPECT_NE(raw.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("Origin:"), std::string::npos);
    // With no Expect header, the client sends the large body straight after the head rather than
    // pausing for an interim answer.
    EXPECT_EQ(raw.find("Expect:"), std::string::npos);
    EXPECT_TRUE(raw.ends_with(*request.json_body));
}

// A POST without json_body still states a zero length, but it names no content type.
TEST(EngineHttp, EmptyPostHasNoBodyAndNoType) {
    ScriptedHttpServer server({});
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/interrupt");
    ASSERT_TRUE(http_request(request).ok());
    const auto raw = server.requests().at(0);
    EXPECT_NE(raw.find("Content-Length: 0\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
}

// The server holds its head for 1500 ms against a 300 ms limit, so the call ends before any head
// arrives and reports the sending error naming the URL.
TEST(EngineHttp, TimeLimitBeforeTheHeadIsASendingError) {
    ScriptedReply reply;
    reply.head_delay = 1500ms;
    ScriptedHttpServer server(reply);
    HttpRequest request;
    request.url = server.url("/object_info");
    request.time_limit = 300ms;
    auto response = http_request(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), "error sending request for url (" + request.url + ")");
}

// Both cases send a full 200 head. The slow one delays its body past a 300 ms limit, and the cut
// one sends 5 of 10 declared bytes under the default limit. Either way the response is ok and only
// body_error is set.
TEST(EngineHttp, ABodyThatDoesNotArriveWholeIsABodyError) {
    struct Case {
        ScriptedReply reply;
        std::chrono::milliseconds limit;
    };
    ScriptedReply slow;
    slow.head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    slow.body = "0123456789";
    slow.body_delay = 1500ms;
    ScriptedReply cut;
    cut.head = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
    cut.body = "01234";
    for (const auto& c : {Case{slow, 300ms}, Case{cut, HttpRequest{}.time_limit}}) {
        ScriptedHttpServer server(c.reply);
        HttpRequest request;
        request.url = server.url("/object_info");
        request.time_limit = c.limit;
        auto response = http_request(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body_error,
                  "request or response body error for url (" + request.url + ")");
    }
}

// With read_body false the call returns once the head is in. A body delayed 20 s and short of its
// declared 100 bytes never holds it, and body_error stays empty.
TEST(EngineHttp, AnswerTakenAtItsHeadWhenTheBodyIsNotWanted) {
    ScriptedReply endless;
    endless.head = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 100\r\n\r\n";
    endless.body = "never";
    endless.body_delay = 20s; // would hold the request if the body were awaited
    ScriptedHttpServer server(endless);
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/refresh_checkpoints");
    request.read_body = false;
    auto response = http_request(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 405);
    EXPECT_FALSE(response->body_error);
}

TEST(EngineHttp, RefusedConnectionAndEndlessRedirects) {
    std::string refused_url;
    {
        // The server object ends with this block, leaving its address with nothing answering.
        ScriptedHttpServer closed({});
        refused_url = closed.url("/history/x");
    }
    HttpRequest request;
    request.url = refused_url;
    EXPECT_EQ(http_request(request).error(), "error sending request for url (" + refused_url + ")");

    // Each reply redirects to /again on the same server, so the redirects never end, and the error
    // names the first URL.
    ScriptedReply loop;
    loop.head = "HTTP/1.1 302 Found\r\nLocation: /again\r\nConnection: close\r\n"
                "Content-Length: 0\r\n\r\n";
    loop.body = "";
    ScriptedHttpServer server(loop);
    request.url = server.url("/view");
    EXPECT_EQ(http_request(request).error(),
              "error following redirect for url (" + request.url + ")");
}

TEST(EngineHttp, ContentTypeIsReported) {
    ScriptedReply reply;
    reply.head = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                 "Content-Length: 4\r\n\r\n";
    // The expected text shows the last byte converted by the charset that the content type names.
    reply.body = "caf\xE9";
    ScriptedHttpServer server(reply);
    HttpRequest request;
    request.url = server.url("/prompt");
    auto response = http_request(request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->content_type, "text/plain; charset=iso-8859-1");
    EXPECT_EQ(engine_refusal_text(response->status, response->content_type, response->body),
              "ComfyUI Error (400 Bad Request): café");
}

TEST(EngineHttp, RefusalTexts) {
    EXPECT_EQ(engine_refusal_text(400, "application/json", R"({"error": {"type": "x"}})"),
              R"(ComfyUI Error (400 Bad Request): {"error": {"type": "x"}})");
    EXPECT_EQ(engine_refusal_text(500, "", ""), "ComfyUI Error (500 Internal Server Error): ");
    // 599 has no known reason phrase, so a placeholder stands in its place.
    EXPECT_EQ(engine_refusal_text(599, "", "x"), "ComfyUI Error (599 <unknown status code>): x");
    // The explicit length of 4 keeps the trailing NUL in the body, yet the expected text holds
    // only the a.
    EXPECT_EQ(engine_refusal_text(404, "text/plain",
                                  std::string("\xFF\xFE"
                                              "a\0",
                                              4)),
              "ComfyUI Error (404 Not Found): a");
    EXPECT_EQ(status_line_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_line_text(418), "418 <unknown status code>");
}

TEST(EngineHttp, ValuesArePercentEncodedWhole) {
    EXPECT_EQ(percent_encode("ComfyUI_00001_.png"), "ComfyUI_00001_.png");
    // Only unreserved characters such as ~ pass through; &, #, ?, / and space are each encoded, so
    // a value cannot split a path or query.
    EXPECT_EQ(percent_encode("a&b#c?d/e f~"), "a%26b%23c%3Fd%2Fe%20f~");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form, and + and % are encoded as well.
    EXPECT_EQ(percent_encode("日+%"), "%E6%97%A5%2B%25");
    EXPECT_EQ(engine_url("/view"), "http://127.0.0.1:8188/view");
}

} // namespace

TEST(EngineRequests, NodeCheckFailsOnlyWhenTheClientCannotBeBuilt) {
    // answering turns a fixed Result into a requester that ignores the request and returns that
    // Result, so each check sees exactly one chosen answer.
    const auto answering = [](Result<HttpResponse> answer) {
        return [answer](const HttpRequest&) { return answer; };
    };
    const std::string builder = http_error_text(HttpErrorKind::Builder, "");
    // An error of the Builder kind is returned as the check's own error.
    const auto unbuilt = check_node_registered("KSampler", answering(Err{builder}));
    ASSERT_FALSE(unbuilt);
    EXPECT_EQ(unbuilt.error(), builder);
    // An engine that cannot be reached has no such node: an answer, not a failure.
    const auto unreachable = check_node_registered(
        "KSampler",
        answering(Err{http_error_text(HttpErrorKind::Request, engine_url("/object_info"))}));
    ASSERT_TRUE(unreachable);
    EXPECT_FALSE(*unreachable);
    // A 200 whose JSON object has the node's name as a key counts as registered.
    HttpResponse listed;
    listed.status = 200;
    listed.body = R"({"KSampler":{}})";
    EXPECT_TRUE(*check_node_registered("KSampler", answering(listed)));
}
