#pragma once
// The engine's command line: the PowerShell launch text of the Windows build and the argument
// list that the Linux build hands to the interpreter directly. Both carry the same arguments,
// but for the portable Windows release's own option, which only the Windows text gives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/setup/gpu_detection.hpp"

namespace ombrevia {

struct LaunchCommand {
    std::string windows_text;      // the third argument of "powershell -NoProfile -Command"
    std::vector<std::string> argv; // the interpreter, then its arguments
};

// Options from the detected adapter: an old GeForce (GTX 9xx, 10xx), another maker's adapter or
// a failed detection runs on the CPU; other NVIDIA adapters get low-memory options unless the
// user already asked for the CPU.
std::vector<std::string> gpu_options(const Result<GpuInfo>& gpu, std::string_view interpreter,
                                     std::string_view start_args);

LaunchCommand build_launch_command(const std::string& interpreter,
                                   const std::optional<std::string>& start_args,
                                   const Result<GpuInfo>& gpu);

} // namespace ombrevia
