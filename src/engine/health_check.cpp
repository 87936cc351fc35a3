/*
 * Polls the engine port from a detached coroutine on the runtime's io_context, up to pacing.probes
 * times with pacing.pause between tries. The first success sets Running, emits the change and
 * starts the WebSocket relay. Each failure goes to stderr and is emitted as engine-stdout. If
 * every probe fails, a status still Starting becomes Error; any other state is left alone.
 */
#include "engine/health_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "engine/engine_port_probe.hpp"
#include "engine/ws_relay.hpp"
#include "lib/app_handle.hpp"

namespace ombrevia {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> health_check(AppHandle& app, SharedCell<EngineStatus> status,
                                   HealthCheckPacing pacing) {
    std::fprintf(stderr, "[Health Check] Task running\n");
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int probe = 0; probe < pacing.probes; ++probe) {
        auto probed = co_await probe_engine_port_async();
        if (probed) {
            std::fprintf(stderr, "[Health Check] Port 8188 is open\n");
            std::lock_guard lock(status->mutex);
            status->value = EngineStatus::running();
            app.emit("engine-status-changed", to_json(status->value));
            run_ws_client(app);
            co_return;
        }
        std::fprintf(stderr, "[Health Check] Connection failed: %s\n", probed.error().c_str());
        app.emit("engine-stdout", "[Engine Poll Error] Connection failed: " + probed.error());
        pause.expires_after(pacing.pause);
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::lock_guard lock(status->mutex);
    // A stop or other outcome set meanwhile stays. With the defaults, 61 probes one second apart
    // span about the 60 seconds the message names.
    if (status->value.kind == EngineStatus::Kind::Starting) {
        status->value = EngineStatus::error("ComfyUI failed to start within 60 seconds");
        app.emit("engine-status-changed", to_json(status->value));
    }
}

} // namespace

void run_health_check(AppHandle& app, SharedCell<EngineStatus> status, HealthCheckPacing pacing) {
    asio::co_spawn(app.runtime().io(), health_check(app, std::move(status), pacing),
                   asio::detached);
}

} // namespace ombrevia
