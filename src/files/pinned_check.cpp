/*
 * Turns a measured value into a verdict against its pin. A failed measure and a mismatch each
 * become a refusal text; only an exact match of the strings is Ok.
 */
#include "files/pinned_check.hpp"

namespace ombrevia {

Result<void> check_against_pin(std::string_view name, std::string_view measure,
                               const Result<std::string>& actual, std::string_view expected) {
    if (!actual)
        return Err{"The content of " + std::string(name) +
                   " could not be checked: " + actual.error()};
    if (*actual != expected)
        return Err{std::string(name) + " is not the pinned version: its " + std::string(measure) +
                   " is " + *actual + ", expected " + std::string(expected)};
    return {};
}

} // namespace ombrevia
