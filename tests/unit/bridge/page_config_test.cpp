/*
 * Checks that page_config lists each extension's configured repository under "extensionRepos",
 * keyed by the folder names of the sources table, and passes the model hub address through under
 * "addresses".
 */
#include <gtest/gtest.h>

#include "bridge/page_config.hpp"
#include "config/outside_sources.hpp"

using namespace ombrevia;

// The page's one-click installs fetch from the configured repositories, not the public ones.
TEST(PageConfig, NamesTheConfiguredRepositoryOfEachExtensionTheScreensInstall) {
    // triposr_repo is set but missing from the expected object, and the whole object is compared,
    // so only these four repositories are listed.
    SetupAddresses setup;
    setup.vlm_nodes_repo = "http://127.0.0.1:9/vlm";
    setup.parler_tts_repo = "http://127.0.0.1:9/parler";
    setup.animatediff_repo = "http://127.0.0.1:9/animatediff";
    setup.video_helper_repo = "http://127.0.0.1:9/vhs";
    setup.triposr_repo = "http://127.0.0.1:9/triposr";
    const auto config =
        shell::page_config({"http://catalogue.test", "http://hub.test", "http://tr.test"}, setup);
    // Keyed by the folders of the sources table.
    const nlohmann::json expected = {
        {std::string(kVlmNodes.name), "http://127.0.0.1:9/vlm"},
        {std::string(kParlerTts.name), "http://127.0.0.1:9/parler"},
        {std::string(kAnimateDiff.name), "http://127.0.0.1:9/animatediff"},
        {std::string(kVideoHelperSuite.name), "http://127.0.0.1:9/vhs"}};
    EXPECT_EQ(config["extensionRepos"], expected);
    EXPECT_EQ(config["addresses"]["modelHub"], "http://hub.test");
}
