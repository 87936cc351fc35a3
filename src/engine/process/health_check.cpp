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
#include "base/event_names.hpp"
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

// Running, unless the launch ended before the status lock was taken, or (with a verdict given)
// the status is no longer that verdict: any other status is someone else's. Ending takes no
// status lock, so a launch that ends after this Running is reported after it. Whether it ran.
bool report_running(AppHandle& app, Watched& watched, const std::shared_ptr<LaunchRecord>& launch,
                    bool& ended, const EngineStatus* verdict = nullptr) {
    const bool changed = set_engine_status_if(
        app, *watched.status, [&](const EngineStatus& now) -> std::optional<EngineStatus> {
            ended = launch_ended(launch);
            if (ended || (verdict && now != *verdict))
                return std::nullopt;
            return EngineStatus::running();
        });
    if (!changed)
        return false;
    std::fprintf(stderr, "[Health Check] Port 8188 is open\n");
    run_ws_client(app, watched.relay);
    return true;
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
        // Only the verdict of this check is taken back.
        const EngineStatus verdict = EngineStatus::error(kGaveUp);
        bool ended = false;
        report_running(app, watched, launch, ended, &verdict);
        if (ended)
            break;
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
            bool ended = false;
            if (!report_running(app, watched, launch, ended))
                break;
            co_return;
        }
        const auto report = [&] {
            std::fprintf(stderr, "[Health Check] Connection failed: %s\n", probed.error().c_str());
            app.emit(std::string(events::kEngineStdout),
                     "[Engine Poll Error] Connection failed: " + probed.error());
        };
        if (!launch)
            report();
        else if (!launch->while_running(report))
            break;
        co_await wait(*pause, pacing.pause);
    }
    bool ended = false;
    const bool gave_up = set_engine_status_if(
        app, *watched.status, [&](const EngineStatus& now) -> std::optional<EngineStatus> {
            ended = launch_ended(launch);
            if (ended || now.kind != EngineStatus::Kind::Starting)
                return std::nullopt;
            return EngineStatus::error(kGaveUp);
        });
    if (ended) {
        std::fprintf(stderr, "[Health Check] The launch has ended; nothing more to check\n");
        co_return;
    }
    if (!gave_up)
        co_return;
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
