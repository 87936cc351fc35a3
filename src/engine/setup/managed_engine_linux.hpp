#pragma once
// The managed engine on Linux: the engine's source release in a private Python environment,
// laid out as the portable release is, so the rest of the program finds
// {portable}/ComfyUI/main.py and {portable}/python_embeded/python.exe where it expects them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/setup_addresses.hpp"
#include "engine/setup/gpu_detection.hpp"

namespace ombrevia {

class AppHandle;

// The file name the source release is kept under in the managed folder: the last path part of
// its address (query and fragment aside), which must be one plain file name.
Result<std::string> engine_source_asset(std::string_view address);

// Unpacks the archive's one top-level folder, whatever its name, which must hold main.py, have
// git's tree id `tree` and, given a digest, match it, to {portable}/ComfyUI, by way of a
// staging folder inside `managed` that is always removed. An archive that fails to unpack or
// to pass a check is removed as well. Fails with "Extraction failed: {why}" when it does not
// unpack to one engine folder; a release that is not the pinned one is refused as that, naming
// both ids (or digests) and what the next setup does.
Result<void> unpack_engine_source(const std::filesystem::path& archive,
                                  const std::filesystem::path& managed,
                                  const std::filesystem::path& portable, std::string_view tree,
                                  const std::optional<std::string>& digest = std::nullopt);

// For a portable folder without its interpreter: the engine source unless its main.py is there
// (downloaded unless an earlier attempt left the archive, then unpacked and checked), then the
// Python environment with the PyTorch that suits the adapter, its temporary files in `scratch`.
Result<void> install_managed_engine_linux(AppHandle& app, const SetupAddresses& addresses,
                                          const GpuInfo& gpu, const std::filesystem::path& managed,
                                          const std::filesystem::path& portable,
                                          const std::filesystem::path& scratch);

} // namespace ombrevia
