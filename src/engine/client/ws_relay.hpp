#pragma once
// Keeps a WebSocket connection to the engine and relays each message to the page unchanged as
// "comfyui-ws-message", with a "debug-log" commentary. Reconnects every 5 seconds, for ever.
// While the page is behind, it reads no further: the engine's messages wait in the socket.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia {

class AppHandle;

// The relay's client id. Prompts are sent under the same id, so that the engine sends their run
// messages (executing, execution_error, ...) to the relay's socket; a prompt without a client
// id has them sent to no socket at all.
inline constexpr std::string_view kWsClientId = "brindomar";
inline constexpr std::string_view kWsDebugTag = "[Ombrevia Native] ";

struct RelayedMessage {
    std::string debug_line;
    nlohmann::ordered_json payload; // as the server wrote it, keys in order
};

// "/ws?clientId=" and the client id.
std::string ws_target();

// What one incoming message becomes; nullopt when it is dropped (binary data that is not UTF-8,
// or text that is not JSON).
std::optional<RelayedMessage> relay_message(std::string_view data, bool binary);

// Starts the relay as a task on the runtime's io_context and returns at once.
void run_ws_client(AppHandle& app);

} // namespace ombrevia
