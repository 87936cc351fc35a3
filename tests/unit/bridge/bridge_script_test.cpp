/*
 * Checks the bridge script given to the page. The embedded page half must equal the source file
 * bridge_page.js byte for byte. bridge_script must fill in the token, both channel names and a
 * frozen configuration, and leave no placeholder behind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bridge/bridge_script.hpp"

namespace ombrevia::shell {
extern const std::string_view kBridgePageScript;
}

using namespace ombrevia::shell;
using nlohmann::json;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BridgeScript, TheBuildEmbedsThePageHalfByteForByte) {
    // The path is built from OMB_SOURCE_DIR. An empty read fails the test, so a missing file
    // cannot make the comparison meaningless.
    const std::string file = read_file(OMB_SOURCE_DIR "/src/bridge/bridge_page.js");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(kBridgePageScript, file);
}

TEST(BridgeScript, FillsEveryPlaceholderOnce) {
    // A configuration that names a placeholder keeps it as text.
    const std::string script = bridge_script("t0k3n", json{{"note", "@TOKEN@"}});
    EXPECT_NE(script.find("const token = \"t0k3n\";"), std::string::npos);
    EXPECT_NE(script.find(std::string("window.webkit.messageHandlers.") + kBridgeChannel + ";"),
              std::string::npos);
    EXPECT_NE(script.find(kEventsChannel), std::string::npos);
    EXPECT_NE(script.find(R"(Object.freeze({"note":"@TOKEN@"}))"), std::string::npos);
    for (const char* placeholder : {"@CHANNEL@", "@EVENTS_CHANNEL@", "@CONFIG@"})
        EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    EXPECT_EQ(script.find("@TOKEN@"), script.rfind("@TOKEN@"));

    // A configuration that is not an object becomes an empty frozen object.
    EXPECT_NE(bridge_script("t", json::array()).find("Object.freeze({})"), std::string::npos);
}

} // namespace
