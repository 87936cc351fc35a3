#include "engine/launch_command.hpp"

#include <algorithm>

#include "engine/start_args.hpp"
#include "engine/windows_commands.hpp"

namespace ombrevia {

namespace {

constexpr const char* kEngineOptions[] = {"-s", "main.py", "--windows-standalone-build",
                                          "--dont-print-server", "--disable-auto-launch"};

// PowerShell takes these as a plain word in argument position; anything else is quoted so
// that no character of the user's can act as syntax.
bool plain_word(std::string_view arg) {
    return !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.' || c == '=' || c == ':' || c == '/' || c == '\\' ||
               c == '+';
    });
}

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
    cmd.windows_text = "& " + powershell_single_quoted(interpreter);
    cmd.argv.push_back(interpreter);
    for (const char* opt : kEngineOptions) {
        cmd.windows_text += std::string(" ") + opt;
        cmd.argv.emplace_back(opt);
    }
    const std::string args_text = start_args.value_or("");
    for (auto& arg : start_arguments(start_arg_pieces(args_text))) {
        cmd.windows_text += " " + (plain_word(arg) ? arg : powershell_single_quoted(arg));
        cmd.argv.push_back(std::move(arg));
    }
    for (auto& opt : gpu_options(gpu, interpreter, args_text)) {
        cmd.windows_text += " " + opt;
        cmd.argv.push_back(std::move(opt));
    }
    return cmd;
}

} // namespace ombrevia
