#include "engine/client/ws_relay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>

#include "base/app_handle.hpp"
#include "base/bounded_json_parse.hpp"
#include "base/event_names.hpp"
#include "base/utf8.hpp"
#include "engine/client/answer_limits.hpp"
#include "engine/state/engine_endpoint.hpp"

namespace ombrevia {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kRetryPause = std::chrono::seconds(5);
constexpr std::size_t kWsMessageLimit = 16 * kMebibyte; // Beast's own default, made explicit

std::string debug(std::string_view text) {
    std::string line(kWsDebugTag);
    line.append(text);
    return line;
}

std::string host_and_port() {
    return std::string(kEngineHost) + ":" + std::to_string(kEnginePort);
}

// Resumes once the page has caught up with the events sent to it. Meanwhile the engine's messages
// wait in the socket, and once its buffers are full the engine waits to send more: nothing piles
// up here or in the page, whatever the engine's pace.
asio::awaitable<void> page_caught_up(AppHandle& app) {
    if (!app.page_is_behind())
        co_return;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&app](auto handler) {
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            app.when_page_catches_up([held] { asio::post(std::move(*held)); });
        },
        asio::use_awaitable);
}

using Strand = asio::strand<asio::io_context::executor_type>;

// Frees the slot however the relay ends: its frame goes when the runtime stops.
struct SlotHold {
    std::shared_ptr<RelaySlot> slot;
    ~SlotHold() { slot->release(); }
};

asio::awaitable<void> relay_loop(AppHandle& app, std::shared_ptr<RelaySlot> slot, Strand strand) {
    const SlotHold hold{slot};
    const auto executor = co_await asio::this_coro::executor;
    const tcp::endpoint endpoint(asio::ip::make_address_v4(std::string(kEngineHost)), kEnginePort);
    const std::string url = "ws://" + host_and_port() + ws_target();
    auto pause = std::make_shared<asio::steady_timer>(executor);
    slot->on_wake([strand, weak = std::weak_ptr(pause)] {
        asio::post(strand, [weak] {
            if (auto timer = weak.lock())
                timer->cancel();
        });
    });
    beast::flat_buffer buffer;
    while (true) {
        std::uint64_t wakes = slot->wakes();
        app.emit(std::string(events::kDebugLog),
                 debug("Connecting to ComfyUI WebSocket at " + url));
        websocket::stream<tcp::socket> ws(executor);
        // Only the standard handshake: no user agent of Beast's own.
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
        // A larger message ends the connection ("message too big"), and the relay connects
        // again: real messages are kilobytes, previews a few hundred.
        ws.read_message_max(kWsMessageLimit);
        boost::system::error_code ec;
        co_await ws.next_layer().async_connect(endpoint,
                                               asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            co_await ws.async_handshake(host_and_port(), ws_target(),
                                        asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            app.emit(std::string(events::kDebugLog),
                     debug("WebSocket connection failed: " + ec.message() +
                           ". Retrying in 5 seconds..."));
        } else {
            app.emit(std::string(events::kDebugLog), debug("Connected to ComfyUI WebSocket"));
            wakes = slot->wakes(); // a wake while connected asks for nothing
            while (true) {
                co_await page_caught_up(app);
                buffer.clear();
                co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
                if (ec)
                    break;
                const auto data = buffer.cdata();
                auto message = relay_message(
                    std::string_view(static_cast<const char*>(data.data()), data.size()),
                    ws.got_binary());
                if (!message)
                    continue;
                app.emit(std::string(events::kDebugLog), message->debug_line);
                if (message->payload)
                    app.emit(std::string(events::kComfyuiWsMessage), *message->payload);
            }
            app.emit(std::string(events::kDebugLog),
                     debug("WebSocket connection lost: " + ec.message() +
                           ". Reconnecting in 5 seconds..."));
        }
        // A start whose engine answered meanwhile wants the relay now, not in 5 seconds.
        if (slot->wakes() != wakes)
            continue;
        pause->expires_after(kRetryPause);
        co_await pause->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace

std::optional<RelayedMessage> relay_message(std::string_view data, bool binary) {
    // Image frames fail here on their first bytes, before any parsing.
    if (binary && !is_valid_utf8(data))
        return std::nullopt;
    auto parsed = parse_json_within(data);
    if (std::holds_alternative<JsonFault>(parsed)) {
        switch (std::get<JsonFault>(parsed)) {
        case JsonFault::NotJson:
            return std::nullopt;
        case JsonFault::TooDeep:
            return RelayedMessage{debug("WS message dropped: it nests deeper than " +
                                        std::to_string(kJsonDepthLimit) + " levels"),
                                  std::nullopt};
        case JsonFault::TooManyMembers:
            return RelayedMessage{debug("WS message dropped: an object of it has more than " +
                                        std::to_string(kJsonMembersLimit) + " members"),
                                  std::nullopt};
        }
    }
    auto& value = std::get<nlohmann::ordered_json>(parsed);
    std::string type = "unknown";
    if (value.is_object()) {
        auto it = value.find("type");
        if (it != value.end() && it->is_string())
            type = it->get<std::string>();
    }
    std::string line = debug("WS message: " + type);
    if (type == "status" || type == "execution_error")
        line += "=" + value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return RelayedMessage{std::move(line), std::move(value)};
}

std::string ws_target() {
    return "/ws?clientId=" + std::string(kWsClientId);
}

bool run_ws_client(AppHandle& app, std::shared_ptr<RelaySlot> slot) {
    if (!slot->claim()) {
        slot->wake();
        return false;
    }
    Strand strand = asio::make_strand(app.runtime().io());
    asio::co_spawn(strand, relay_loop(app, std::move(slot), strand), asio::detached);
    return true;
}

} // namespace ombrevia
