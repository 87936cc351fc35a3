/*
 * Tests how the engine start command is built. build_launch_command turns the interpreter path,
 * the user's start arguments and the detected graphics adapter into two forms: a PowerShell text
 * for Windows and an argv list for Linux. Start arguments are split into pieces by
 * start_arg_pieces and joined across double quotes by start_arguments. Pieces that PowerShell
 * could read as syntax are wrapped by powershell_single_quoted. The last test pins the exact
 * program and arguments of the fixed Windows helper commands.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/process/launch_command.hpp"
#include "engine/process/start_args.hpp"
#include "engine/windows_texts/windows_commands.hpp"

using namespace ombrevia;

namespace {

const std::string kPython = R"(C:\E\python_embeded\python.exe)";
// kHead and kFixed are what every launch begins with; the cases below give only what follows them.
const std::string kHead =
    R"(& 'C:\E\python_embeded\python.exe' -s main.py --windows-standalone-build)"
    " --dont-print-server --disable-auto-launch";
// The Linux launch leaves out the portable Windows release's own option; auto-launch stays off
// by its own option.
const std::vector<std::string> kFixed = {kPython, "-s", "main.py", "--dont-print-server",
                                         "--disable-auto-launch"};

// The two helpers stand for the possible query results: an adapter name, or an error when none
// could be read.
Result<GpuInfo> adapter(const char* name) {
    return GpuInfo{name, "ComfyUI_windows_portable_cpu.7z"};
}
Result<GpuInfo> no_adapter() {
    return Err{"No such file or directory (os error 2)"};
}

TEST(LaunchCommand, StartArgumentsAndGpuOptions) {
    struct Case {
        std::optional<std::string> args;
        Result<GpuInfo> gpu;
        std::string tail;               // of the Windows text, after the fixed options
        std::vector<std::string> extra; // argv after the fixed options
    };
    // An adapter whose name contains NVIDIA in any case gets "--use-split-cross-attention
    // --lowvram" after the user's pieces, unless its name carries the upper-case GTX mark. Every
    // other result, including an error, gets "--cpu --disable-smart-memory". A user "--cpu" wins
    // over the adapter, and --cpu is not added a second time.
    const Case cases[] = {
        {std::nullopt,
         adapter("NVIDIA GeForce RTX 4090"),
         " --use-split-cross-attention --lowvram",
         {"--use-split-cross-attention", "--lowvram"}},
        {"",
         adapter("NVIDIA GeForce RTX 4090"),
         " --use-split-cross-attention --lowvram",
         {"--use-split-cross-attention", "--lowvram"}},
        {"--lowvram   --preview-method auto",
         adapter("NVIDIA GeForce RTX 4090"),
         " --lowvram --preview-method auto --use-split-cross-attention --lowvram",
         {"--lowvram", "--preview-method", "auto", "--use-split-cross-attention", "--lowvram"}},
        {"--cpu",
         adapter("NVIDIA GeForce GTX 1060"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        {std::nullopt,
         adapter("NVIDIA GeForce GTX 980"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        {"--cpu",
         no_adapter(),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        // Without an NVIDIA adapter the engine is the CPU build: it gets --cpu once.
        {std::nullopt,
         no_adapter(),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        {std::nullopt,
         adapter("Other/CPU"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        {std::nullopt,
         adapter("AMD Radeon RX 6800"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        {"--lowvram",
         adapter("Intel(R) UHD Graphics 630"),
         " --lowvram --cpu --disable-smart-memory",
         {"--lowvram", "--cpu", "--disable-smart-memory"}},
        {"--cpu-vae",
         adapter("AMD Radeon RX 6800"),
         " --cpu-vae --disable-smart-memory",
         {"--cpu-vae", "--disable-smart-memory"}},
        {"--cpu",
         adapter("Other/CPU"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        // NVIDIA in any letter case counts, as for the archive; the GTX tests are case-sensitive.
        {std::nullopt,
         adapter("nvidia geforce gtx 1060"),
         " --use-split-cross-attention --lowvram",
         {"--use-split-cross-attention", "--lowvram"}},
        {"--cpu",
         adapter("NVIDIA GeForce RTX 3060"),
         " --cpu --disable-smart-memory",
         {"--cpu", "--disable-smart-memory"}},
        // Any Unicode white space separates pieces.
        {"\t--a\u3000--b\u00a0\u2003--c\n",
         no_adapter(),
         " --a --b --c --cpu --disable-smart-memory",
         {"--a", "--b", "--c", "--cpu", "--disable-smart-memory"}},
        // A double-quoted value stays one argument; its inner blanks are those of the pieces.
        {R"(--output-directory "D:\My   Outputs")",
         no_adapter(),
         R"( --output-directory 'D:\My Outputs' --cpu --disable-smart-memory)",
         {"--output-directory", R"(D:\My Outputs)", "--cpu", "--disable-smart-memory"}},
        {R"(--name="a b"c)",
         no_adapter(),
         R"( '--name=a bc' --cpu --disable-smart-memory)",
         {"--name=a bc", "--cpu", "--disable-smart-memory"}},
        // Shell and PowerShell syntax stays plain argument text.
        {"; Remove-Item C:\\ -Recurse",
         no_adapter(),
         R"( ';' Remove-Item C:\ -Recurse --cpu --disable-smart-memory)",
         {";", "Remove-Item", "C:\\", "-Recurse", "--cpu", "--disable-smart-memory"}},
        {"$(calc) `whoami` it's --% |x",
         no_adapter(),
         " '$(calc)' '`whoami`' 'it''s' '--%' '|x' --cpu --disable-smart-memory",
         {"$(calc)", "`whoami`", "it's", "--%", "|x", "--cpu", "--disable-smart-memory"}},
        {R"("")",
         no_adapter(),
         " '' --cpu --disable-smart-memory",
         {"", "--cpu", "--disable-smart-memory"}},
    };
    // The Windows text must equal kHead plus the tail, and argv must equal kFixed plus the extra
    // pieces, so both forms carry the same user arguments in the same order. In the "--cpu-vae"
    // case only --disable-smart-memory is added, because the text "--cpu" appears there, as with
    // the interpreter path below.
    for (const auto& c : cases) {
        const auto cmd = build_launch_command(kPython, c.args, c.gpu);
        EXPECT_EQ(cmd.windows_text, kHead + c.tail) << c.args.value_or("(none)");
        auto argv = kFixed;
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(cmd.argv, argv) << c.args.value_or("(none)");
    }
}

// --windows-standalone-build appears only in the Windows text, and argv carries
// --disable-auto-launch exactly once whether or not the user adds arguments.
TEST(LaunchCommand, OnlyTheWindowsTextNamesTheStandaloneBuild) {
    for (const auto& args :
         {std::optional<std::string>(), std::optional<std::string>("--lowvram")}) {
        const auto cmd = build_launch_command(kPython, args, adapter("NVIDIA GeForce RTX 4090"));
        EXPECT_EQ(std::count(cmd.argv.begin(), cmd.argv.end(), "--windows-standalone-build"), 0);
        EXPECT_EQ(std::count(cmd.argv.begin(), cmd.argv.end(), "--disable-auto-launch"), 1);
        EXPECT_TRUE(cmd.windows_text.starts_with(kHead)) << cmd.windows_text;
    }
}

TEST(LaunchCommand, InterpreterPathIsOneLiteral) {
    const auto cmd = build_launch_command(R"(C:\O'Brien’s --cpu\python.exe)", std::nullopt,
                                          adapter("NVIDIA GeForce GTX 1080"));
    // Both quote characters doubled; "--cpu" in the path counts as already asked for.
    EXPECT_EQ(cmd.windows_text, R"(& 'C:\O''Brien’’s --cpu\python.exe' -s main.py)"
                                " --windows-standalone-build --dont-print-server"
                                " --disable-auto-launch --disable-smart-memory");
    // argv holds the path exactly as given, with no quote doubling.
    EXPECT_EQ(cmd.argv.front(), R"(C:\O'Brien’s --cpu\python.exe)");

    // The same holds without an NVIDIA adapter.
    for (const auto& gpu : {adapter("Other/CPU"), no_adapter()}) {
        const auto cpu = build_launch_command(R"(C:\--cpu\python.exe)", std::nullopt, gpu);
        EXPECT_TRUE(cpu.windows_text.ends_with("--disable-auto-launch --disable-smart-memory"))
            << cpu.windows_text;
        EXPECT_EQ(cpu.argv.back(), "--disable-smart-memory");
        // A single added item means only --disable-smart-memory was appended: neither --cpu nor
        // the GPU options.
        EXPECT_EQ(cpu.argv.size(), kFixed.size() + 1);
    }
}

TEST(LaunchCommand, PowerShellSingleQuotedLiteral) {
    // The plain apostrophe and each Unicode single-quote mark shown are doubled, while the
    // double-quote marks, $ and the backtick stay as they are. Two apostrophes become four, and
    // the wrapping quotes bring the total to six.
    const std::pair<std::string, std::string> cases[] = {
        {"", "''"},
        {"plain", "'plain'"},
        {"a'b", "'a''b'"},
        {"''", "''''''"},
        {"\u2018x\u2019y\u201az\u201b", "'\u2018\u2018x\u2019\u2019y\u201a\u201az\u201b\u201b'"},
        {"\u201c\"$x`", "'\u201c\"$x`'"},
        {"日本語 フォルダ", "'日本語 フォルダ'"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(powershell_single_quoted(in), out) << in;
}

TEST(StartArgs, PiecesAndArguments) {
    // Pieces are split on any white space, including CR, LF and U+2028, and empty pieces are
    // dropped.
    EXPECT_EQ(start_arg_pieces("  --a  b\r\n\u2028c "),
              (std::vector<std::string>{"--a", "b", "c"}));
    EXPECT_TRUE(start_arg_pieces(" \u3000\t").empty());
    // An unclosed quote runs to the end.
    EXPECT_EQ(start_arguments({"--x", "\"a", "b"}), (std::vector<std::string>{"--x", "a b"}));
    // The quote marks are removed, and the quoted parts on either side of the adjacent pair join
    // into one argument.
    EXPECT_EQ(start_arguments({"\"a\"\"b\""}), (std::vector<std::string>{"ab"}));
}

TEST(WindowsCommands, ExactProgramsAndScripts) {
    auto launch = engine_launch_command("& 'p' -s main.py");
    EXPECT_EQ(launch.program, "powershell");
    EXPECT_EQ(launch.args,
              (std::vector<std::string>{"-NoProfile", "-Command", "& 'p' -s main.py"}));

    // /F forces the stop and /T extends it to the whole process tree of the given id.
    auto kill = taskkill_tree_command(4242);
    EXPECT_EQ(kill.program, "taskkill");
    EXPECT_EQ(kill.args, (std::vector<std::string>{"/F", "/T", "/PID", "4242"}));

    // Only python processes whose path matches *managed_comfyui* are stopped, with errors
    // silenced. The length is checked as well as the text.
    auto managed = managed_python_cleanup_command();
    EXPECT_EQ(managed.program, "powershell");
    ASSERT_EQ(managed.args.size(), 2u);
    EXPECT_EQ(managed.args[0], "-Command");
    EXPECT_EQ(managed.args[1].size(), 153u);
    EXPECT_EQ(managed.args[1],
              "Get-Process python -ErrorAction SilentlyContinue | Where-Object { $_.Path -like "
              "'*managed_comfyui*' } | Stop-Process -Force -ErrorAction SilentlyContinue");

    // Every process that owns a local TCP connection on port 8188 is stopped, with errors
    // silenced.
    auto port = port_cleanup_command();
    EXPECT_EQ(port.program, "powershell");
    ASSERT_EQ(port.args.size(), 2u);
    EXPECT_EQ(port.args[0], "-Command");
    EXPECT_EQ(port.args[1].size(), 158u);
    EXPECT_EQ(port.args[1], "Get-NetTCPConnection -LocalPort 8188 -ErrorAction SilentlyContinue | "
                            "ForEach-Object { Stop-Process -Id $_.OwningProcess -Force "
                            "-ErrorAction SilentlyContinue }");

    auto gpu = gpu_query_command();
    EXPECT_EQ(gpu.program, "powershell");
    // The query prints only the Name property of each video controller.
    EXPECT_EQ(gpu.args,
              (std::vector<std::string>{
                  "-NoProfile", "-Command",
                  "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"}));
}

} // namespace
