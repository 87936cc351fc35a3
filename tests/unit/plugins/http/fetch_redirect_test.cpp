// The HTTP plug-in's transfer against local servers: redirections are followed only to
// targets the allow-list admits, with the page's fetch method rules.
#include <gtest/gtest.h>

#include "plugins/http/fetch_transfer.hpp"
#include "support/scripted_http_server.hpp"

namespace {

using ombrevia::acl::Scopes;
using ombrevia::acl::UrlPattern;
using ombrevia::plugins::FetchRequest;
using ombrevia::plugins::perform_fetch;
using ombrevia::test::ScriptedHttpServer;
using ombrevia::test::ScriptedReply;

// Builds a raw redirect reply with the given status and Location. The five-byte body "moved"
// matches its Content-Length, so the reply has a definite end.
ScriptedReply redirect_to(int status, const std::string& target) {
    return {"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + target +
                "\r\nContent-Length: 5\r\n\r\n",
            "moved"};
}

// A POST with a JSON body, one body header and one extra header, so that a redirect shows which
// headers survive a change of method.
FetchRequest post_to(const std::string& url) {
    FetchRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}, {"X-Kept", "yes"}};
    request.body = R"({"a":1})";
    return request;
}

TEST(FetchRedirect, FollowsAnAllowedTargetAndTurnsAPostIntoAGetOn302) {
    ScriptedHttpServer landing({"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n", "landed"});
    ScriptedHttpServer first(redirect_to(302, landing.url("/landing?x=1")));
    // Both servers' paths are allowed, so the redirect is followed. The 302 turns the POST into a
    // GET without a body, which drops Content-Type but keeps X-Kept.
    Scopes scopes{{UrlPattern(first.url("/*")), UrlPattern(landing.url("/landing*"))}, {}};

    auto response = perform_fetch(post_to(first.url("/start")), scopes);

    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->url, landing.url("/landing?x=1"));
    EXPECT_EQ(response->body, "landed");
    ASSERT_EQ(first.requests().size(), 1u);
    EXPECT_TRUE(first.requests()[0].starts_with("POST /start "));
    ASSERT_EQ(landing.requests().size(), 1u);
    const std::string followed = landing.requests()[0];
    EXPECT_TRUE(followed.starts_with("GET /landing?x=1 ")) << followed;
    EXPECT_EQ(followed.find("Content-Type"), std::string::npos) << followed;
    EXPECT_NE(followed.find("X-Kept: yes"), std::string::npos) << followed;
}

TEST(FetchRedirect, RefusesATargetOutsideTheAllowListBeforeAskingIt) {
    // The outside server has an empty script. The check is that it is never asked, because its
    // address is refused against the allow-list first.
    ScriptedHttpServer outside({});
    ScriptedHttpServer first(redirect_to(307, outside.url("/elsewhere")));
    Scopes scopes{{UrlPattern(first.url("/*"))}, {}};

    auto response = perform_fetch(post_to(first.url("/start")), scopes);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              "url not allowed on the configured scope: " + outside.url("/elsewhere"));
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_TRUE(outside.requests().empty());
}

TEST(FetchRedirect, StopsAfterTenRedirections) {
    // Every answer redirects to the relative path "/again". The start request plus ten followed
    // redirections make eleven requests, and the redirect in the eleventh reply is one too many.
    ScriptedHttpServer loop(redirect_to(303, "/again"));
    Scopes scopes{{UrlPattern(loop.url("/*"))}, {}};
    FetchRequest request;
    request.url = loop.url("/start");

    auto response = perform_fetch(request, scopes);

    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(),
              "error sending request for url (" + loop.url("/again") + "): too many redirects");
    EXPECT_EQ(loop.requests().size(), 11u);
}

} // namespace
