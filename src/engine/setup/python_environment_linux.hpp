#pragma once
// The managed engine's private Python on Linux: a virtual environment of the system's python3
// in {portable}/python_embeded, with PyTorch and the engine's requirements, dressed so that the
// rest of the program finds it where the portable release keeps its interpreter.
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "config/setup_addresses.hpp"
#include "engine/setup/gpu_detection.hpp"

namespace ombrevia {

class AppHandle;

// The CUDA wheel index for an NVIDIA adapter, the CPU one for anything else.
const std::string& torch_index_for(const GpuInfo& gpu, const SetupAddresses& addresses);

// "python_embeded/python.exe": a shell wrapper, since CPython started through a link of
// another name outside bin/ takes the wrong prefix and loses the environment.
std::string interpreter_wrapper_text();

// Creates the environment, installs torch, torchvision and torchaudio from torch_index and
// then {portable}/ComfyUI/requirements.txt when it exists, with pip's output lines sent as
// engine output while they arrive. The wrapper and the "Lib" link are made last, so
// python.exe exists only in a whole environment; any failure removes the folder. The runs keep
// their temporary files in `scratch`.
Result<void> build_python_environment(AppHandle& app, const std::filesystem::path& portable,
                                      const std::string& torch_index,
                                      const std::filesystem::path& scratch);

} // namespace ombrevia
