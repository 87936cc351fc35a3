#pragma once
// The Windows programs, arguments and scripts of the engine's life, as exact texts. The Linux
// build does the same jobs natively (src/platform); these keep the Windows form at hand.
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia {

struct WindowsCommand {
    std::string program;
    std::vector<std::string> args;
};

// A PowerShell single-quoted literal: each of PowerShell's single-quote characters (the ASCII
// one and the four typographic ones it also accepts) doubled, so the text can never end the
// literal early.
std::string powershell_single_quoted(std::string_view text);

WindowsCommand engine_launch_command(std::string launch_text);
WindowsCommand taskkill_tree_command(long pid);
WindowsCommand managed_python_cleanup_command();
WindowsCommand port_cleanup_command();
WindowsCommand gpu_query_command();

inline constexpr std::string_view kManagedPythonScript =
    "Get-Process python -ErrorAction SilentlyContinue | Where-Object { $_.Path -like "
    "'*managed_comfyui*' } | Stop-Process -Force -ErrorAction SilentlyContinue";
inline constexpr std::string_view kPortScript =
    "Get-NetTCPConnection -LocalPort 8188 -ErrorAction SilentlyContinue | ForEach-Object { "
    "Stop-Process -Id $_.OwningProcess -Force -ErrorAction SilentlyContinue }";
inline constexpr std::string_view kGpuQuery =
    "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name";

} // namespace ombrevia
