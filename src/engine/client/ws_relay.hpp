#pragma once
// Keeps a WebSocket connection to the engine and relays each message to the page unchanged as
// "comfyui-ws-message", with a "debug-log" commentary. Reconnects every 5 seconds, for ever.
// While the page is behind, it reads no further: the engine's messages wait in the socket.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/state/relay_slot.hpp"

namespace ombrevia {

class AppHandle;

// The relay's client id. Prompts are sent under the same id, so that the engine sends their run
// messages (executing, execution_error, ...) to the relay's socket; a prompt without a client
// id has them sent to no socket at all.
inline constexpr std::string_view kWsClientId = "brindomar";
inline constexpr std::string_view kWsDebugTag = "[Ombrevia Native] ";

struct RelayedMessage {
    std::string debug_line;
    // As the server wrote it, keys in order; none for a message that is dropped with a line
    // saying why (one nested deeper than the page's own arguments may be).
    std::optional<nlohmann::ordered_json> payload;
};

// "/ws?clientId=" and the client id.
std::string ws_target();

// What one incoming message becomes; nullopt when it is dropped silently (binary data that is not
// UTF-8, or text that is not JSON).
std::optional<RelayedMessage> relay_message(std::string_view data, bool binary);

// Starts the relay as a task on the runtime's io_context and returns at once, unless the slot
// holds a relay already: that one is asked to connect now if it is waiting, and false returned.
// The relay holds the slot until the runtime stops.
bool run_ws_client(AppHandle& app, std::shared_ptr<RelaySlot> slot);

} // namespace ombrevia
