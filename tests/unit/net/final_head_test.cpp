// Where the final answer's head ends, against what curl really follows.
#include <gtest/gtest.h>

#include "net/curl_handle.hpp"
#include "net/final_head.hpp"
#include "support/scripted_http_server.hpp"

using namespace ombrevia;
using ombrevia::test::ScriptedHttpServer;

namespace {

// State shared with the header callback: the handle to query for the status, the FinalHead under
// test, and the statuses seen at each reported end.
struct Watch {
    CURL* handle = nullptr;
    FinalHead heads;
    std::vector<long> ends; // the status at each end of a final head
};

// curl calls this once per header line, and a line that ended_by reports as closing a final head
// records the current status. Returning the full length tells curl the line was consumed; any
// other value would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& watch = *static_cast<Watch*>(user);
    if (watch.heads.ended_by(std::string_view(data, size * count), watch.handle)) {
        long status = 0;
        curl_easy_getinfo(watch.handle, CURLINFO_RESPONSE_CODE, &status);
        watch.ends.push_back(status);
    }
    return size * count;
}

// With one redirect allowed, an answer that curl follows leads to a second redirect past the
// limit, so nothing ends and no body arrives. An answer that curl keeps must end exactly once. The
// interim 100 head is not counted, Location names match in any case, and an empty or blank
// Location is not followed.
TEST(FinalHead, EndsOnceAtTheAnswerCurlStopsAt) {
    const std::string head_end = "\r\nConnection: close\r\nContent-Length: 5\r\n\r\n";
    const struct {
        std::string head;
        std::vector<long> ends; // none: curl went on to the next place
    } cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK", {200}},
        {"HTTP/1.1 404 Not Found\r\nLocation: /again", {404}},
        {"HTTP/1.1 302 Found", {302}},
        // curl goes nowhere on an empty place, however it is padded.
        {"HTTP/1.1 302 Found\r\nLocation:", {302}},
        {"HTTP/1.1 302 Found\r\nLocation: \t ", {302}},
        {"HTTP/1.1 300 Multiple Choices\r\nLocation: /again", {}},
        {"HTTP/1.1 301 Moved Permanently\r\nlocation: /again", {}},
        {"HTTP/1.1 304 Not Modified\r\nLocation: /again", {}},
        {"HTTP/1.1 308 Permanent Redirect\r\nLOCATION: /again", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        ScriptedHttpServer server({c.head + head_end, "12345"});
        auto handle = CurlHandle::open({.redirects = 1});
        ASSERT_TRUE(handle) << handle.error();
        // The raw handle is stored so the callback can read the status during the transfer.
        Watch watch{handle->get(), {}, {}};
        std::string received;
        curl_easy_setopt(handle->get(), CURLOPT_URL, server.url("/start").c_str());
        curl_easy_setopt(handle->get(), CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle->get(), CURLOPT_HEADERDATA, &watch);
        handle->collect_body(received);
        const CURLcode code = handle->perform();
        EXPECT_EQ(watch.ends, c.ends);
        if (c.ends.empty()) {
            EXPECT_EQ(code, CURLE_TOO_MANY_REDIRECTS) << handle->detail(code);
            EXPECT_EQ(received, "");
        } else {
            EXPECT_EQ(code, CURLE_OK) << handle->detail(code);
            EXPECT_EQ(received, "12345");
        }
    }
}

} // namespace
