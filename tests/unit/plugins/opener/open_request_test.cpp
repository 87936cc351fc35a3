/*
 * Decodes opener arguments. The caller names both the command and the key that holds the address,
 * so open_url and open share one decoder.
 */
#include <gtest/gtest.h>

#include "plugins/opener/open_request.hpp"
#include "support/plugin_payloads.hpp"

using namespace ombrevia;
using namespace ombrevia::plugins;
using nlohmann::json;
using test::args;

namespace {

TEST(OpenRequest, DecodesItsArguments) {
    auto open = decode_open_request("open_url", "url", args(R"({"url":"https://a.example/"})"));
    ASSERT_TRUE(open.ok()) << open.error();
    EXPECT_EQ(open->address, "https://a.example/");
    EXPECT_FALSE(open->with);
    auto with = decode_open_request("open", "path", args(R"({"path":"https://a/","with":"x"})"));
    ASSERT_TRUE(with.ok());
    EXPECT_EQ(with->with, "x");
    // A missing address key is reported with the command name and key passed in.
    EXPECT_EQ(decode_open_request("open_url", "url", args("{}")).error(),
              "command open_url missing required key url");
}

} // namespace
