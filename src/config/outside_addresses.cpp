/*
 * Reads the outside services' base addresses from environment variables, falling back to the
 * public defaults.
 */
#include "config/outside_addresses.hpp"

#include <cstdlib>

namespace ombrevia {

namespace {

std::string from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // An unset or empty variable uses the fallback. Trailing slashes are then stripped, always
    // keeping one character: "x//" becomes "x", and "/" stays "/".
    std::string out = value && *value ? value : fallback;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

} // namespace

OutsideAddresses outside_addresses_from_environment() {
    return {from_env("OMBREVIA_MODEL_CATALOGUE_URL", "https://civitai.com"),
            from_env("OMBREVIA_MODEL_HUB_URL", "https://huggingface.co"),
            from_env("OMBREVIA_TRANSLATOR_URL", "https://translate.google.com")};
}

} // namespace ombrevia
