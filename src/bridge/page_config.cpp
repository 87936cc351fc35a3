/*
 * Builds the object the page receives as its configuration: the three outside addresses under
 * fixed camel-case keys, and one repository address per extension, keyed by that extension's
 * folder name.
 */
#include "bridge/page_config.hpp"

#include <string>

#include "config/outside_sources.hpp"

namespace ombrevia::shell {

nlohmann::json page_config(const OutsideAddresses& addresses, const SetupAddresses& setup) {
    // Each braced list of key and value pairs becomes a JSON object, so both entries are nested
    // objects, not arrays.
    return {{"addresses",
             {{"modelCatalogue", addresses.model_catalogue},
              {"modelHub", addresses.model_hub},
              {"translator", addresses.translator}}},
            // Keyed by folder, as the page names the extensions it installs.
            {"extensionRepos",
             {{std::string(kVlmNodes.name), setup.vlm_nodes_repo},
              {std::string(kParlerTts.name), setup.parler_tts_repo},
              {std::string(kAnimateDiff.name), setup.animatediff_repo},
              {std::string(kVideoHelperSuite.name), setup.video_helper_repo}}}};
}

} // namespace ombrevia::shell
