#include "engine/launch_command.hpp"

#include "engine/start_args.hpp"
#include "engine/windows_texts/powershell_launch_text.hpp"

namespace ombrevia {

namespace {

constexpr const char* kEngineOptions[] = {"-s", "main.py", "--windows-standalone-build",
                                          "--dont-print-server", "--disable-auto-launch"};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

std::vector<std::string> gpu_options(const Result<GpuInfo>& gpu, std::string_view interpreter,
                                     std::string_view start_args) {
    const bool asks_cpu = contains(start_args, "--cpu");
    const bool old_geforce =
        gpu && (contains(gpu->gpu_name, "GTX 10") || contains(gpu->gpu_name, "GTX 9"));
    // Without an NVIDIA adapter the engine is the CPU build, which cannot start without --cpu.
    const bool no_nvidia = !gpu || !is_nvidia_adapter(gpu->gpu_name);
    if (old_geforce || no_nvidia) {
        // The launch text so far holds "--cpu" only through the interpreter path or the user's
        // arguments: the fixed options and the separating blanks cannot form it.
        if (asks_cpu || contains(interpreter, "--cpu"))
            return {"--disable-smart-memory"};
        return {"--cpu", "--disable-smart-memory"};
    }
    if (asks_cpu)
        return {"--disable-smart-memory"};
    return {"--use-split-cross-attention", "--lowvram"};
}

LaunchCommand build_launch_command(const std::string& interpreter,
                                   const std::optional<std::string>& start_args,
                                   const Result<GpuInfo>& gpu) {
    LaunchCommand cmd;
    cmd.argv.push_back(interpreter);
    for (const char* opt : kEngineOptions)
        cmd.argv.emplace_back(opt);
    const std::string args_text = start_args.value_or("");
    for (auto& arg : start_arguments(start_arg_pieces(args_text)))
        cmd.argv.push_back(std::move(arg));
    for (auto& opt : gpu_options(gpu, interpreter, args_text))
        cmd.argv.push_back(std::move(opt));
    cmd.windows_text = powershell_launch_text(cmd.argv);
    return cmd;
}

} // namespace ombrevia
