#include "shell/page_config.hpp"

namespace ombrevia::shell {

nlohmann::json page_config(const OutsideAddresses& addresses) {
    return {{"addresses",
             {{"modelCatalogue", addresses.model_catalogue},
              {"modelHub", addresses.model_hub},
              {"translator", addresses.translator}}}};
}

} // namespace ombrevia::shell
