#pragma once
// The page's half of the bridge, injected at document start into the main frame of our own
// origin: a frozen window.ombrevia with invoke(), listen() and the page's configuration, and the
// entry point through which the shell hands batches of events to the listeners.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ombrevia::shell {

// The name of the script message channel.
inline constexpr const char* kBridgeChannel = "ombrevia";
// The channel on which the page tells, with no answer, how many event scripts it has delivered.
inline constexpr const char* kEventsChannel = "ombreviaEvents";

// token is the secret every message must carry: frames that did not get this script (iframes)
// see the channel too, but not the token.
// config (a JSON object) becomes window.ombrevia.config.
std::string bridge_script(std::string_view token,
                          const nlohmann::json& config = nlohmann::json::object());

} // namespace ombrevia::shell
