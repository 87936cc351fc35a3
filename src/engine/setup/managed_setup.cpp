#include "engine/setup/managed_setup.hpp"

#include "base/app_handle.hpp"
#include "base/utf8.hpp"
#include "config/outside_sources.hpp"
#include "engine/patches/text_patch.hpp"
#include "engine/setup/managed_engine_linux.hpp"
#include "engine/state/embedded_python.hpp"
#include "engine/state/engine_lines.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/engine_root_path.hpp"
#include "engine/state/root_locks.hpp"
#include "files/private_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/path_exists.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

Err fs_error(const std::error_code& ec) {
    return Err{platform::os_error_text(ec.value())};
}

fs::path portable_folder(const fs::path& managed) {
    return managed / kPortableCpu.top_folder;
}

// The portable folder once its interpreter stands there (this folder name only), else the
// managed folder itself.
fs::path managed_root(const fs::path& managed) {
    const fs::path portable = portable_folder(managed);
    return platform::path_exists(EngineRoot(portable).python()) ? portable : managed;
}

} // namespace

std::string root_text(const fs::path& path) {
    return encode_utf8(decode_utf8_lossy(path.string()));
}

ManagedSetupOptions managed_setup_options_from_environment() {
    return {setup_addresses_from_environment(), installer_settings_from_environment(),
            [] { return get_hardware_info(); }};
}

Result<std::string> ensure_managed_comfyui(AppHandle& app, EngineManager& state) {
    return ensure_managed_comfyui(app, state, managed_setup_options_from_environment());
}

Result<std::string> ensure_managed_comfyui(AppHandle& app, EngineManager& state,
                                           const ManagedSetupOptions& options) {
    const auto data = app.app_data_dir();
    if (!data)
        return Err{data.error()};
    const fs::path managed = absolute_root(*data / "managed_comfyui");
    std::error_code ec;
    fs::create_directories(managed, ec);
    if (ec)
        return fs_error(ec);

    // One setup at a time: a second one waits here and then finds the marker. Both roots the
    // setup may install into are held, always in this order, and for its whole run; an
    // install takes one root only, so the two cannot wait for each other.
    const RootLock managed_lock = state.root_locks->hold(managed);
    const RootLock portable_lock = state.root_locks->hold(portable_folder(managed));

    fs::path root = managed_root(managed);
    if (platform::path_exists(root / "managed_setup_completed.txt")) {
        emit_engine_stdout(app, "Managed ComfyUI setup already complete (Bypassed).");
        std::string text = root_text(root);
        update_comfyui_path(state, text);
        return text;
    }

    emit_engine_stdout(app, "Starting automated ComfyUI setup...");
    if (!platform::path_exists(EngineRoot(root).python())) {
        const auto gpu = options.hardware_info();
        if (!gpu)
            return Err{gpu.error()};
        // pip's temporary files, in a folder of this setup's own.
        auto scratch = PrivateFolder::make(options.installer.temp_folder);
        if (!scratch)
            return Err{scratch.error()};
        const fs::path portable = portable_lock.root();
        if (auto installed = install_managed_engine_linux(app, options.addresses, *gpu, managed,
                                                          portable, scratch->path());
            !installed)
            return Err{installed.error()};
        root = portable;
    }

    const RootLock& root_lock = root == portable_lock.root() ? portable_lock : managed_lock;
    emit_engine_stdout(app, "Initializing managed extensions...");
    for (const auto& extension : options.installer.extensions)
        if (auto installed = install_extension(app, root_lock, extension, options.installer);
            !installed)
            return Err{installed.error()};

    // A lost marker only means that the next setup installs the extensions again.
    (void)write_text(root / "managed_setup_completed.txt", "1");
    std::string text = root_text(root);
    update_comfyui_path(state, text);
    emit_engine_stdout(app, "Managed ComfyUI setup successful!");
    return text;
}

bool check_managed_comfyui(AppHandle& app, EngineManager& state) {
    std::lock_guard lock(state.comfyui_path->mutex);
    auto& stored = state.comfyui_path->value;
    if (stored && platform::path_exists(find_embedded_python(fs::path(*stored))))
        return true;
    const auto data = app.app_data_dir();
    if (!data)
        return false;
    const fs::path portable = portable_folder(absolute_root(*data / "managed_comfyui"));
    if (!platform::path_exists(find_embedded_python(portable)))
        return false;
    stored = root_text(portable);
    return true;
}

} // namespace ombrevia
