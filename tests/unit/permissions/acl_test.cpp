/*
 * Checks command grants and URL scopes. is_granted tests a key by exact match against
 * granted_keys. check_http_url and check_open_url use scopes built from configured origins to
 * decide which addresses may be fetched and which opened. Each refusal carries a fixed message
 * that ends with the key or address.
 */
#include <gtest/gtest.h>

#include <set>

#include "permissions/permission_set.hpp"
#include "permissions/scopes.hpp"

using namespace ombrevia;
using namespace ombrevia::acl;

namespace {

TEST(PermissionSet, GrantsExactlyTheDefaultSets) {
    auto keys = granted_keys();
    EXPECT_EQ(keys.size(), 112u);
    // 112 keys and 112 distinct ones, so the list holds no duplicates.
    EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), 112u);
    for (const char* key : {"plugin:event|listen", "plugin:dialog|message", "plugin:dialog|save",
                            "plugin:http|fetch_read_body", "plugin:opener|open_url"})
        EXPECT_TRUE(is_granted(key)) << key;
    // Matching is case-sensitive, so Fetch is refused, as is a bare command name missing from the
    // list.
    for (const char* key : {"plugin:dialog|confirm", "plugin:dialog|ask", "plugin:fs|write_file",
                            "plugin:shell|execute", "plugin:http|Fetch", "get_engine_status"})
        EXPECT_FALSE(is_granted(key)) << key;
    EXPECT_EQ(refusal_text("plugin:dialog|confirm"),
              "Command plugin:dialog|confirm not allowed by ACL");
}

struct UrlCase {
    const char* url;
    bool http;
    bool open;
};

TEST(Scopes, HttpAllowListAndOpenerScope) {
    const Scopes scopes =
        make_scopes({"https://civitai.com", "https://huggingface.co", "https://t.example"});
    const UrlCase cases[] = {
        {"http://localhost:8188/object_info", true, true},
        {"http://LOCALHOST:8188/", true, true},
        {"http://localhost:8188", true, true},
        {"http://127.0.0.1:8188/object_info", false, true},
        {"http://localhost:8189/", false, true},
        {"https://localhost:8188/", false, true},
        {"https://civitai.com/api/v1/models?limit=12&query=a&types=Checkpoint&nsfw=false", true,
         true},
        {"https://civitai.com:443/api", true, true},
        {"https://civitai.com.evil.example/api", false, true},
        {"http://civitai.com/api", false, true},
        {"https://huggingface.co/x/resolve/main/y.safetensors", true, true},
        {"https://user@huggingface.co/x", true, true},
        {"file:///etc/passwd", false, false},
        {"mailto:someone@example.com", false, true},
        {"tel:+123", false, true},
        {"javascript:alert(1)", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        auto http = check_http_url(scopes, c.url);
        EXPECT_EQ(http.ok(), c.http) << c.url;
        if (!http.ok()) {
            EXPECT_EQ(http.error(),
                      std::string("url not allowed on the configured scope: ") + c.url);
        }
        auto open = check_open_url(scopes, c.url);
        EXPECT_EQ(open.ok(), c.open) << c.url;
        if (!open.ok()) {
            EXPECT_EQ(open.error(), std::string("Not allowed to open url ") + c.url);
        }
    }
}

TEST(Scopes, ConfiguredOriginsPointTheListElsewhere) {
    // A trailing slash on an origin makes no difference, and with an empty origin in the list a
    // third port is still refused.
    const Scopes scopes = make_scopes({"http://127.0.0.1:40111/", "http://127.0.0.1:40112", ""});
    EXPECT_TRUE(check_http_url(scopes, "http://127.0.0.1:40111/api/v1/models").ok());
    EXPECT_TRUE(check_http_url(scopes, "http://127.0.0.1:40112/file").ok());
    EXPECT_FALSE(check_http_url(scopes, "http://127.0.0.1:40113/file").ok());
}

} // namespace
