#include "engine/process/engine_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/app_handle.hpp"
#include "base/utf8.hpp"
#include "config/outside_sources.hpp"
#include "engine/patches/startup_patches.hpp"
#include "engine/process/cache_repair.hpp"
#include "engine/process/engine_exit_watch.hpp"
#include "engine/process/engine_output_relay.hpp"
#include "engine/process/engine_port_probe.hpp"
#include "engine/process/engine_stop.hpp"
#include "engine/process/launch_command.hpp"
#include "engine/setup/gpu_detection.hpp"
#include "engine/setup/managed_setup.hpp"
#include "engine/state/embedded_python.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/process_spawn.hpp"
#include "text/path_component.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoInterpreter = "python_embeded/python.exe not found in the selected folder";

void clean_model_caches(const fs::path& engine_cache) {
    std::error_code ec;
    fs::create_directories(engine_cache, ec);
    clean_hf_snapshots(engine_cache);
    const char* profile = std::getenv("USERPROFILE");
    if (profile && is_valid_utf8(profile))
        clean_hf_snapshots(fs::path(profile) / ".cache" / "huggingface");
}

// A displaced handle's process is left running; only its exit is collected, so that it leaves
// no zombie once it ends.
void reap_when_ended(AppHandle& app, platform::ChildProcess child) {
    auto held = std::make_shared<platform::ChildProcess>(std::move(child));
    app.runtime().spawn([held] { held->wait(); });
}

} // namespace

Result<void> start_comfyui(AppHandle& app, EngineManager& state,
                           std::optional<std::string> start_args, const StartOptions& options) {
    (void)kill_comfyui_processes(app, state);

    if (!engine_root(state))
        (void)ensure_managed_comfyui(app, state);

    if (probe_engine_port()) {
        set_engine_status(app, *state.status, EngineStatus::ready());
        return {};
    }

    const auto root = engine_root(state);
    if (!root)
        return Err{root.error()};
    set_engine_status(app, *state.status, EngineStatus::starting());

    const fs::path python = find_embedded_python(root->path());
    std::error_code ec;
    if (names_no_path(root->path().native()) || !fs::exists(python, ec)) {
        set_engine_status(app, *state.status, EngineStatus::error(kNoInterpreter));
        return Err{kNoInterpreter};
    }

    fs::remove(root->user() / "comfyui.db.lock", ec);
    apply_startup_patches(app, root->path().string(), {kVlmNodes.name, kParlerTts.name});

    // The interpreter that was tested is the one launched, whatever the working folder.
    fs::path interpreter = fs::absolute(python, ec);
    if (ec)
        interpreter = python;
    const LaunchCommand launch = build_launch_command(
        interpreter.string(), start_args, options.gpu ? *options.gpu : get_hardware_info());

    const fs::path engine_cache = root->hf_cache();
    clean_model_caches(engine_cache);

    platform::SpawnRequest request{
        .program = launch.argv.front(),
        .args = std::vector<std::string>(launch.argv.begin() + 1, launch.argv.end()),
        .working_dir = root->comfyui(),
        .env = {{"PYTHONUNBUFFERED", "1"},
                {"COMFYUI_NO_BROWSER", "1"},
                {"BROWSER", "false"},
                {"PYTHONUTF8", "1"},
                {"HF_HUB_DISABLE_SYMLINKS", "1"},
                {"HF_HOME", engine_cache.string()},
                {"HF_HUB_CACHE", (engine_cache / "hub").string()},
                {"HTTP_TIMEOUT", "120"}},
        .pipe_output = true,
        .own_process_group = true,
        // Not left running when this program is killed or crashes.
        .end_with_parent = true,
    };
    auto child = state.spawner->spawn(std::move(request));
    if (!child)
        return Err{child.error()};

    // Opened before anything can reap the child, so it names this process whatever happens
    // to its number later.
    auto exit_watch = platform::ProcessExitWatch::open(*child);
    if (!exit_watch)
        std::fprintf(stderr, "[Engine Start] Cannot watch the engine for its exit: %s\n",
                     exit_watch.error().c_str());
    auto record = std::make_shared<LaunchRecord>();
    start_output_relays(app, *child, record);

    std::optional<EngineProcess> displaced;
    {
        std::lock_guard lock(state.process->mutex);
        displaced = std::exchange(state.process->value, EngineProcess(std::move(*child), record));
        // A replaced launch is over for its health check and exit watch alike.
        if (displaced)
            displaced->launch->end();
        std::fprintf(stderr, "[Engine Start] Starting the health check task\n");
        run_health_check(app, state, options.health, record);
    }
    // Started once the cell holds the launch: an exit that came sooner is still seen, and
    // found in the cell.
    if (exit_watch)
        watch_engine_exit(app, state.process, state.status, record, std::move(*exit_watch));
    if (displaced)
        reap_when_ended(app, std::move(displaced->child));
    return {};
}

} // namespace ombrevia
