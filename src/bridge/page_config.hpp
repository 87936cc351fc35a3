#pragma once
// What the page is told of its configuration at document start (window.ombrevia.config): the
// outside addresses, the same ones that the HTTP allow-list names, and the repositories of the
// extensions that its one-click installs fetch.
#include <nlohmann/json.hpp>

#include "config/outside_addresses.hpp"
#include "config/setup_addresses.hpp"

namespace ombrevia::shell {

// {"addresses": {"modelCatalogue", "modelHub", "translator"},
//  "extensionRepos": {<extension folder name>: <repository address>, ...}}
nlohmann::json page_config(const OutsideAddresses& addresses, const SetupAddresses& setup);

} // namespace ombrevia::shell
