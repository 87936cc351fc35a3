#pragma once
// What the page is told of its configuration at document start (window.ombrevia.config): the
// outside addresses, the same ones that the HTTP allow-list names.
#include <nlohmann/json.hpp>

#include "lib/outside_addresses.hpp"

namespace ombrevia::shell {

// {"addresses": {"modelCatalogue", "modelHub", "translator"}}
nlohmann::json page_config(const OutsideAddresses& addresses);

} // namespace ombrevia::shell
