#include "engine/process/launch_command.hpp"

#include <iterator>

#include "engine/process/start_args.hpp"
#include "engine/windows_texts/powershell_launch_text.hpp"

namespace ombrevia {

namespace {

struct EngineOption {
    const char* text;
    // Only the portable Windows release knows it: elsewhere the engine takes it to mean that
    // release and tells the user to run its Windows update script at every start.
    bool windows_only;
};

constexpr EngineOption kEngineOptions[] = {{"-s", false},
                                           {"main.py", false},
                                           {"--windows-standalone-build", true},
                                           {"--dont-print-server", false},
                                           {"--disable-auto-launch", false}};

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
    std::vector<std::string> windows_argv{interpreter};
    LaunchCommand cmd;
    cmd.argv.push_back(interpreter);
    for (const auto& opt : kEngineOptions) {
        windows_argv.emplace_back(opt.text);
        if (!opt.windows_only)
            cmd.argv.emplace_back(opt.text);
    }
    const std::string args_text = start_args.value_or("");
    std::vector<std::string> tail = start_arguments(start_arg_pieces(args_text));
    for (auto& opt : gpu_options(gpu, interpreter, args_text))
        tail.push_back(std::move(opt));
    windows_argv.insert(windows_argv.end(), tail.begin(), tail.end());
    cmd.argv.insert(cmd.argv.end(), std::make_move_iterator(tail.begin()),
                    std::make_move_iterator(tail.end()));
    cmd.windows_text = powershell_launch_text(windows_argv);
    return cmd;
}

} // namespace ombrevia
