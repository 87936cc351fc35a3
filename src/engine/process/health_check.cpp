#include "engine/process/health_check.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "base/app_handle.hpp"
#include "engine/client/ws_relay.hpp"
#include "engine/process/engine_port_probe.hpp"

namespace ombrevia {

namespace asio = boost::asio;

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

bool launch_ended(const std::shared_ptr<LaunchRecord>& launch) {
    return launch && launch->ended();
}

// The check runs on its strand, so the end of its launch cuts a pause short from there.
void cut_pause_at_end(const std::shared_ptr<LaunchRecord>& launch, Strand strand,
                      const std::shared_ptr<asio::steady_timer>& pause) {
    if (!launch)
        return;
    launch->on_end([strand, weak = std::weak_ptr(pause)] {
        asio::post(strand, [weak] {
            if (auto timer = weak.lock())
                timer->cancel();
        });
    });
}

asio::awaitable<void> health_check(AppHandle& app, SharedCell<EngineStatus> status,
                                   HealthCheckPacing pacing, std::shared_ptr<LaunchRecord> launch,
                                   Strand strand) {
    std::fprintf(stderr, "[Health Check] Task running\n");
    auto pause = std::make_shared<asio::steady_timer>(strand);
    cut_pause_at_end(launch, strand, pause);
    for (int probe = 0; probe < pacing.probes; ++probe) {
        if (launch_ended(launch))
            break;
        auto probed = co_await probe_engine_port_async();
        if (probed) {
            std::lock_guard lock(status->mutex);
            // Ending takes no status lock, so a launch that ends from here on is reported
            // after this Running.
            if (launch_ended(launch))
                break;
            std::fprintf(stderr, "[Health Check] Port 8188 is open\n");
            status->value = EngineStatus::running();
            app.emit("engine-status-changed", to_json(status->value));
            run_ws_client(app);
            co_return;
        }
        const auto report = [&] {
            std::fprintf(stderr, "[Health Check] Connection failed: %s\n", probed.error().c_str());
            app.emit("engine-stdout", "[Engine Poll Error] Connection failed: " + probed.error());
        };
        if (!launch)
            report();
        else if (!launch->while_running(report))
            break;
        pause->expires_after(pacing.pause);
        boost::system::error_code ec;
        co_await pause->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    std::lock_guard lock(status->mutex);
    if (launch_ended(launch)) {
        std::fprintf(stderr, "[Health Check] The launch has ended; nothing more to check\n");
        co_return;
    }
    if (status->value.kind == EngineStatus::Kind::Starting) {
        status->value = EngineStatus::error("ComfyUI failed to start within 60 seconds");
        app.emit("engine-status-changed", to_json(status->value));
    }
}

} // namespace

void run_health_check(AppHandle& app, SharedCell<EngineStatus> status, HealthCheckPacing pacing,
                      std::shared_ptr<LaunchRecord> launch) {
    Strand strand = asio::make_strand(app.runtime().io());
    asio::co_spawn(strand, health_check(app, std::move(status), pacing, std::move(launch), strand),
                   asio::detached);
}

} // namespace ombrevia
