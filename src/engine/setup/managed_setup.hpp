#pragma once
// The private engine copy in the application data folder: the engine with a Python that suits
// the graphics card, laid out as the portable release is, its five extensions and the
// completion marker.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/setup_addresses.hpp"
#include "engine/setup/extension_installer.hpp"
#include "engine/setup/gpu_detection.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

struct ManagedSetupOptions {
    SetupAddresses addresses;
    InstallerSettings installer; // its extensions are installed in their order
    std::function<Result<GpuInfo>()> hardware_info;
};

// The configured addresses and extensions, the system's temporary folder and the real adapter
// query.
ManagedSetupOptions managed_setup_options_from_environment();

// Installs what is missing and stores the managed root; its root text on success. A setup
// started while another runs waits for it and then finds its marker.
Result<std::string> ensure_managed_comfyui(AppHandle& app, EngineManager& state);
Result<std::string> ensure_managed_comfyui(AppHandle& app, EngineManager& state,
                                           const ManagedSetupOptions& options);

// Whether a usable root is known; adopts a usable managed copy when the stored one is not.
bool check_managed_comfyui(AppHandle& app, EngineManager& state);

// A path as text for storing and answering: bytes that are not UTF-8 become U+FFFD.
std::string root_text(const std::filesystem::path& path);

} // namespace ombrevia
