/*
 * Builds the managed engine's Python on Linux. build_python_environment clears the environment
 * folder, then build runs the system python3's venv module, pip installs PyTorch from the chosen
 * index and then the engine's requirements, and only after that writes the python.exe wrapper and
 * the Lib link. Every child run is described by python_run, which sets pip and Python variables
 * and points TMPDIR at the scratch folder. A failed run is reported by the tail of its error
 * output (last_lines, failure_text), or by how the process ended when it printed nothing. When
 * build fails, the folder is removed again.
 */
#include "engine/setup/python_environment_linux.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/utf8.hpp"
#include "config/outside_sources.hpp"
#include "engine/state/engine_lines.hpp"
#include "engine/state/engine_root_path.hpp"
#include "platform/file_bytes.hpp"
#include "platform/file_in_folder.hpp"
#include "platform/os_error.hpp"
#include "platform/path_exists.hpp"
#include "platform/process_spawn.hpp"
#include "platform/streaming_run.hpp"
#include "platform/unique_fd.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// This text is the whole error when python3 cannot be found, and the start of every other venv
// failure message.
constexpr const char* kNeedsVenv =
    "Python 3 with its venv module is needed to set up the engine: install the Debian packages "
    "python3 and python3-venv";

// Only the end of a long error output is worth showing: pip puts its verdict last.
constexpr std::size_t kShownLines = 20;

// Decodes lossily and re-encodes, so child output that is not valid UTF-8 reaches the page with
// U+FFFD in place of the bad bytes.
std::string as_utf8(std::string_view bytes) {
    return encode_utf8(decode_utf8_lossy(bytes));
}

// Trailing newlines, carriage returns and spaces are trimmed first, so a final line break is not
// counted as an empty line.
std::string last_lines(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    std::size_t start = text.size(), lines = 0;
    while (start > 0 && lines < kShownLines) {
        const auto nl = text.rfind('\n', start - 1);
        start = nl == std::string_view::npos ? 0 : nl;
        ++lines;
    }
    // start rests on the newline before the first kept line, or at 0; skipping it, and any
    // line-break characters that follow, makes the result begin with text.
    while (start < text.size() && (text[start] == '\n' || text[start] == '\r'))
        ++start;
    return as_utf8(text.substr(start));
}

// Only a normal exit with status 0 counts as success; a run ended by a signal fails.
bool succeeded(int wait_status) {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// A run killed with SIGKILL reads "ended by signal 9"; other runs give their exit status.
std::string how_it_ended(int wait_status) {
    if (WIFSIGNALED(wait_status))
        return "ended by signal " + std::to_string(WTERMSIG(wait_status));
    return "exit status " + std::to_string(WEXITSTATUS(wait_status));
}

// The error output's end, or how the program ended when it said nothing.
std::string failure_text(const platform::CapturedRun& run, std::string_view fallback_output = {}) {
    // The fallback is used only when stderr's tail is empty; create_venv passes the run's stdout
    // here, pip_install passes nothing.
    std::string text = last_lines(run.err);
    if (text.empty())
        text = last_lines(fallback_output);
    return text.empty() ? how_it_ended(run.wait_status) : text;
}

// TMPDIR sends Python's and pip's temporary files into scratch, and PYTHONUTF8 makes the child use
// UTF-8 for its text.
platform::SpawnRequest python_run(const fs::path& python, std::vector<std::string> args,
                                  const fs::path& scratch) {
    platform::SpawnRequest request;
    request.program = python.string();
    request.args = std::move(args);
    // Unbuffered, so that pip's lines reach the page while it works rather than at its end.
    request.env = {{"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                   {"PYTHONUTF8", "1"},
                   {"PYTHONUNBUFFERED", "1"},
                   {"TMPDIR", scratch.string()}};
    return request;
}

// Uses the python3 found by the program search. It fails with kNeedsVenv when python3 is absent,
// when the run cannot start, when it exits unsuccessfully, or when no bin/python3 appears.
Result<void> create_venv(const fs::path& venv, const fs::path& scratch) {
    const auto python3 = platform::find_program("python3");
    if (!python3)
        return Err{kNeedsVenv};
    auto run = platform::run_captured(python_run(*python3, {"-m", "venv", venv.string()}, scratch));
    if (!run)
        return Err{std::string(kNeedsVenv) + ". " + run.error()};
    if (!succeeded(run->wait_status))
        return Err{std::string(kNeedsVenv) + ". " + failure_text(*run, run->out)};
    // pip_install and the wrapper both run this file, so its absence is caught here.
    if (!platform::path_exists(venv / "bin" / "python3"))
        return Err{std::string(kNeedsVenv) + ". The environment has no bin/python3."};
    return {};
}

// Runs the environment's python3 -m pip install with `what` appended. Each output line is relayed
// as engine output while it arrives. The error is `failure` followed by the spawn error or by the
// tail of stderr.
Result<void> pip_install(AppHandle& app, const fs::path& venv, const fs::path& scratch,
                         std::vector<std::string> what, const std::string& failure) {
    std::vector<std::string> args{"-m", "pip", "install"};
    args.insert(args.end(), what.begin(), what.end());
    auto run = platform::run_streaming(
        python_run(venv / "bin" / "python3", std::move(args), scratch),
        [&](std::string_view line) { emit_engine_stdout(app, as_utf8(line)); });
    if (!run)
        return Err{failure + run.error()};
    if (!succeeded(run->wait_status))
        return Err{failure + failure_text(*run)};
    return {};
}

// fchmod sets 0755 explicitly, whatever mode creation left, including on a file that was replaced.
Result<void> write_wrapper(const fs::path& file) {
    auto fd = platform::open_file_in_folder(file.parent_path(), file.filename().string(),
                                            platform::Creation::new_or_replaced, 0755);
    if (!fd)
        return Err{fd.error()};
    if (auto written = platform::write_all(fd->get(), interpreter_wrapper_text()); !written)
        return written;
    if (::fchmod(fd->get(), 0755) != 0)
        return Err{platform::os_error_text(errno)};
    return {};
}

// "Lib" -> "lib/python3.X", where the start-up patches look for "Lib/site-packages".
Result<void> link_lib_folder(const fs::path& venv) {
    // Exactly one lib/python3.* directory is accepted; with none or several, the link target would
    // be ambiguous.
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(venv / "lib", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("python3.") && entry.is_directory())
            found.push_back(name);
    }
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    if (found.size() != 1)
        return Err{"The engine's Python environment has no single lib/python3.* folder"};
    // The relative target "lib/python3.X" resolves from the environment folder, so the link keeps
    // working if that folder moves. Creation fails if Lib already exists.
    fs::create_directory_symlink(fs::path("lib") / found.front(), venv / "Lib", ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    return {};
}

// Steps run in this order: environment, PyTorch, requirements, wrapper, Lib link. PyTorch goes in
// before the requirements, so a torch that requirements.txt names is already installed from
// torch_index.
Result<void> build(AppHandle& app, const fs::path& portable, const std::string& torch_index,
                   const fs::path& scratch) {
    const fs::path venv = EngineRoot(portable).python_folder();
    if (auto made = create_venv(venv, scratch); !made)
        return made;
    emit_engine_stdout(app, "Installing PyTorch from " + torch_index + "...");
    if (auto torch = pip_install(app, venv, scratch,
                                 {"torch", "torchvision", "torchaudio", "--index-url", torch_index},
                                 "Installing PyTorch failed: ");
        !torch)
        return torch;
    // A source without requirements.txt simply skips this step.
    const fs::path requirements = EngineRoot(portable).comfyui() / "requirements.txt";
    if (platform::path_exists(requirements)) {
        emit_engine_stdout(app, "Installing the engine's Python packages...");
        if (auto installed = pip_install(app, venv, scratch, {"-r", requirements.string()},
                                         "Installing the engine's Python packages failed: ");
            !installed)
            return installed;
    }
    // The wrapper is written only after every install, so the python.exe that the setup checks for
    // appears only in a finished environment.
    if (auto wrapper = write_wrapper(venv / "python.exe"); !wrapper)
        return wrapper;
    return link_lib_folder(venv);
}

} // namespace

// Returns a reference into `addresses`, so it stays valid only as long as that object does.
const std::string& torch_index_for(const GpuInfo& gpu, const SetupAddresses& addresses) {
    // The adapter query names the NVIDIA archive exactly when the adapter is NVIDIA's.
    return gpu.recommended_asset == kPortableNvidia.name ? addresses.torch_cuda_index
                                                         : addresses.torch_cpu_index;
}

// "$(dirname -- "$0")" finds bin/python3 beside the wrapper wherever it lies. exec replaces the
// shell, so the interpreter's exit status and signals reach the caller directly, and "$@" passes
// the arguments unchanged.
std::string interpreter_wrapper_text() {
    return "#!/bin/sh\nexec \"$(dirname -- \"$0\")/bin/python3\" \"$@\"\n";
}

// remove_all on a folder that does not exist is not an error, so a first build starts here too.
Result<void> build_python_environment(AppHandle& app, const fs::path& portable,
                                      const std::string& torch_index, const fs::path& scratch) {
    const fs::path venv = EngineRoot(portable).python_folder();
    std::error_code ec;
    // A folder without python.exe is what an interrupted attempt left: start again from nothing.
    fs::remove_all(venv, ec);
    if (ec)
        return Err{platform::os_error_text(ec.value())};
    emit_engine_stdout(app, "Creating the engine's Python environment...");
    auto built = build(app, portable, torch_index, scratch);
    // The error from this second removal is ignored; the build's own error is what is returned.
    if (!built)
        fs::remove_all(venv, ec);
    return built;
}

} // namespace ombrevia
