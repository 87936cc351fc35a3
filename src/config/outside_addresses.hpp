#pragma once
// Addresses of the outside services, with the public defaults; each can be pointed elsewhere
// through its environment variable, which is how the tests use local servers.
#include <string>

namespace ombrevia {

struct OutsideAddresses {
    std::string model_catalogue; // OMBREVIA_MODEL_CATALOGUE_URL
    std::string model_hub;       // OMBREVIA_MODEL_HUB_URL
    std::string translator;      // OMBREVIA_TRANSLATOR_URL
};

OutsideAddresses outside_addresses_from_environment();

} // namespace ombrevia
