/*
 * Builds the JSON object the page reads as its configuration: the outside addresses under
 * "addresses", and one repository address per extension folder under "extensionRepos".
 */
#include "shell/page_config.hpp"

namespace ombrevia::shell {

nlohmann::json page_config(const OutsideAddresses& addresses, const SetupAddresses& setup) {
    // Braced pairs in an initializer list make nlohmann build objects, so each inner pair becomes
    // one key and value.
    return {{"addresses",
             {{"modelCatalogue", addresses.model_catalogue},
              {"modelHub", addresses.model_hub},
              {"translator", addresses.translator}}},
            // Keyed by folder, as the page names the extensions it installs.
            {"extensionRepos",
             {{"ComfyUI_VLM_nodes", setup.vlm_nodes_repo},
              {"ComfyUI_ParlerTTS", setup.parler_tts_repo},
              {"ComfyUI-AnimateDiff-Evolved", setup.animatediff_repo},
              {"ComfyUI-VideoHelperSuite", setup.video_helper_repo}}}};
}

} // namespace ombrevia::shell
