/*
 * Decides mock mode from the environment; TRUE, 1 or an unset variable all leave it off.
 */
#include "engine/state/mock_switch.hpp"

#include <cstdlib>
#include <string_view>

namespace ombrevia {

bool is_mock_mode() {
    const char* value = std::getenv("E2E_MOCK");
    return value != nullptr && std::string_view(value) == "true";
}

} // namespace ombrevia
