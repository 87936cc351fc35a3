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

constexpr const char* kGaveUp = "ComfyUI failed to start within 60 seconds";

struct Watched {
    SharedCell<EngineStatus> status;
    std::shared_ptr<RelaySlot> relay;
};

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

asio::awaitable<void> wait(asio::steady_timer& pause, std::chrono::milliseconds length) {
    pause.expires_after(length);
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Under the status lock.
void report_running(AppHandle& app, Watched& watched) {
    std::fprintf(stderr, "[Health Check] Port 8188 is open\n");
    watched.status->value = EngineStatus::running();
    app.emit("engine-status-changed", to_json(watched.status->value));
    run_ws_client(app, watched.relay);
}

// After the verdict, while the engine that this program started still runs: an engine that
// imports slowly on a loaded machine may answer long after the limit, and is then Running.
asio::awaitable<void> watch_late_engine(AppHandle& app, Watched watched,
                                        std::chrono::milliseconds pause_length,
                                        std::shared_ptr<LaunchRecord> launch,
                                        asio::steady_timer& pause) {
    std::fprintf(stderr, "[Health Check] Still probing, more slowly, while the engine runs\n");
    while (!launch->ended()) {
        co_await wait(pause, pause_length);
        if (launch->ended())
            break;
        if (!co_await probe_engine_port_async())
            continue;
        std::lock_guard lock(watched.status->mutex);
        if (launch->ended())
            break;
        // Only the verdict of this check is taken back; any later status is someone else's.
        if (watched.status->value == EngineStatus::error(kGaveUp))
            report_running(app, watched);
        co_return;
    }
    std::fprintf(stderr, "[Health Check] The launch has ended; nothing more to check\n");
}

asio::awaitable<void> health_check(AppHandle& app, Watched watched, HealthCheckPacing pacing,
                                   std::shared_ptr<LaunchRecord> launch, Strand strand) {
    std::fprintf(stderr, "[Health Check] Task running\n");
    auto pause = std::make_shared<asio::steady_timer>(strand);
    cut_pause_at_end(launch, strand, pause);
    for (int probe = 0; probe < pacing.probes; ++probe) {
        if (launch_ended(launch))
            break;
        auto probed = co_await probe_engine_port_async();
        if (probed) {
            std::lock_guard lock(watched.status->mutex);
            // Ending takes no status lock, so a launch that ends from here on is reported
            // after this Running.
            if (launch_ended(launch))
                break;
            report_running(app, watched);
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
        co_await wait(*pause, pacing.pause);
    }
    {
        std::lock_guard lock(watched.status->mutex);
        if (launch_ended(launch)) {
            std::fprintf(stderr, "[Health Check] The launch has ended; nothing more to check\n");
            co_return;
        }
        if (watched.status->value.kind != EngineStatus::Kind::Starting)
            co_return;
        watched.status->value = EngineStatus::error(kGaveUp);
        app.emit("engine-status-changed", to_json(watched.status->value));
    }
    // Without a launch nothing tells whether an engine still runs.
    if (launch)
        co_await watch_late_engine(app, std::move(watched), pacing.late_pause, launch, *pause);
}

} // namespace

void run_health_check(AppHandle& app, EngineManager& state, HealthCheckPacing pacing,
                      std::shared_ptr<LaunchRecord> launch) {
    Strand strand = asio::make_strand(app.runtime().io());
    asio::co_spawn(
        strand,
        health_check(app, {state.status, state.ws_relay}, pacing, std::move(launch), strand),
        asio::detached);
}

} // namespace ombrevia
