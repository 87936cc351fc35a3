/*
 * Integration tests that run ensure_managed_comfyui and check_managed_comfyui against local HTTP
 * servers and a private data folder, then check what is left on disk, the progress lines, the
 * requests served and the python3 runs recorded. The Managed fixture ties these together. Its
 * constructor points every address in the setup options at local servers and sets pip's
 * environment. publish_extensions writes the five extension zips and hands their digests to the
 * installer options, and setup() runs one setup against the fixture's shared EngineManager. Helper
 * functions build the expected sequences of progress lines, so a test can compare a whole run, or
 * only the lines after a count of earlier events. A test whose setup should reach the extensions
 * calls publish_extensions first; use_fake_python swaps PATH so that python3 records its runs
 * instead of building a real environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "config/outside_sources.hpp"
#include "engine/setup/managed_setup.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/known_folders.hpp"
#include "support/archive_writer.hpp"
#include "support/file_server.hpp"
#include "support/fixture_digest.hpp"
#include "support/git_tree.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_http_server.hpp"
#include "support/setup_fixtures.hpp"
#include "support/setup_servers.hpp"
#include "support/time_factor.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
using test::read_file;

namespace fs = std::filesystem;

namespace {

// The file name the setup keeps the engine source archive under, inside the managed folder. Tests
// compare managed_entries against it, and copy the served archive to it to act as an archive left
// by an earlier attempt.
constexpr const char* kAsset = "v0.3.64.tar.gz";
// Progress lines compared verbatim. The first two appear once for each freshly installed
// extension; kCreating and kRequirements appear once each time the environment is built.
constexpr const char* kBuildTools = "Installing build tools and dependencies...";
constexpr const char* kCoreDeps = "Installing core dependencies for ComfyUI_VLM_nodes...";
constexpr const char* kCreating = "Creating the engine's Python environment...";
constexpr const char* kRequirements = "Installing the engine's Python packages...";
// The whole error when no python3 is found on PATH. When python3 runs but its venv module fails,
// the same text is followed by ". " and what python3 printed.
constexpr const char* kNeedsVenv =
    "Python 3 with its venv module is needed to set up the engine: install the Debian packages "
    "python3 and python3-venv";

// The five extensions' repositories, in the order of installation; each is asked for at the
// commit the table pins.
const std::vector<std::string> kRepos{"ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS",
                                      "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite",
                                      "ComfyUI-Flowty-TripoSR"};

// Indexes extension_sources() by the same position as kRepos, so the two tables must list the
// extensions in the same order.
std::string commit_of(std::size_t extension) {
    return std::string(extension_sources()[extension].commit);
}

// For index 0 this gives "/o/ComfyUI_VLM_nodes/archive/<commit>.zip". The same path both places
// the zip under the served folder and builds the expected download line.
std::string archive_path(std::size_t extension) {
    return "/o/" + kRepos[extension] + "/archive/" + commit_of(extension) + ".zip";
}

// The source release the stand-in serves, as the digest sees it.
std::string engine_source_digest() {
    // Built from the same two entries and top folder that the local source server serves. Tests
    // use it as the digest expected in a refusal, or as the matching digest that lets the second
    // setup pass.
    return test::fixture_digest(
        {{ArchiveEntry::file, "ComfyUI-0.3.64/main.py",
          read_file(fs::path(OMB_SOURCE_DIR) / "tests" / "engine" / "main.py")},
         {ArchiveEntry::file, "ComfyUI-0.3.64/requirements.txt", "ombrevia-probe\n"}},
        "ComfyUI-0.3.64");
}

// A "python3" that records each run (its path, PIP_DISABLE_PIP_VERSION_CHECK, PYTHONUTF8 and
// its arguments, tab-separated) and makes "-m venv DIR" a bare environment whose interpreter
// is a copy of itself: for the cases where a real environment is not the point.
void install_fake_python3(const fs::path& bin, const fs::path& log, bool venv_works) {
    // Each run appends one tab-separated line to the log. "${VAR-unset}" writes "unset" only when
    // the variable is absent, so an empty value can still be told apart. When venv works, the
    // script copies itself into DIR/bin/python3, so runs through the new environment are recorded
    // too, with that inner path as the first field. Otherwise it writes "No module named venv" to
    // stderr and exits 1, and the venv test expects the error to end with that text.
    test::write_file(bin / "python3",
                     "#!/bin/sh\n"
                     "{ printf '%s\\t%s\\t%s' \"$0\" \"${PIP_DISABLE_PIP_VERSION_CHECK-unset}\" "
                     "\"${PYTHONUTF8-unset}\"\n"
                     "  for a in \"$@\"; do printf '\\t%s' \"$a\"; done\n"
                     "  printf '\\n'; } >> " +
                         test::sh_quoted(log.string()) +
                         "\n"
                         "if [ \"$1 $2\" = '-m venv' ]; then\n" +
                         (venv_works ? "  mkdir -p \"$3/bin\" \"$3/lib/python3.11/site-packages\"\n"
                                       "  cp \"$0\" \"$3/bin/python3\"\n"
                                     : "  echo \"$0: No module named venv\" >&2; exit 1\n") +
                         "fi\n",
                     true);
}

// The application data folder under an XDG_DATA_HOME of the test's own; a site that serves
// the five extensions at their pinned commits; the stand-ins of the engine source and the package
// indexes, with pip kept to them alone.
struct Managed {
    // Members are built in declaration order, so the scratch folder exists before the paths and
    // servers below are derived from it.
    test::ScratchFolder dir;
    fs::path runs = dir.path / "runs.log";
    // The comma expression creates the site folder before FileServer is given it, because a member
    // initializer cannot run a statement first.
    test::FileServer server{(fs::create_directories(dir.path / "site"), dir.path / "site"),
                            dir.path / "requests.log", test::real_python()};
    // Serves the engine source archive, its tree id, the two PyTorch indexes and the package
    // index. Its requests() lets tests count archive downloads and index lookups.
    test::SetupServers sources{dir.path / "stand-ins", test::real_python()};
    // Together with the next three lines, this keeps pip on the local index: find-links is
    // removed, any user config file is replaced by /dev/null, and the cache is off, so each setup
    // asks the index again.
    test::ScopedEnv pip_index{"PIP_INDEX_URL", sources.index};
    test::ScopedEnv pip_links{"PIP_FIND_LINKS", std::nullopt};
    test::ScopedEnv pip_config{"PIP_CONFIG_FILE", "/dev/null"};
    test::ScopedEnv pip_cache{"PIP_NO_CACHE_DIR", "1"};
    // Empty until a test replaces PATH. A second emplace replaces the first value.
    std::optional<test::ScopedEnv> path;
    // These four paths are set by use_data_home and follow the layout the setup builds: data, then
    // managed_comfyui, then the portable folder, then the interpreter folder.
    fs::path data;
    fs::path managed;
    fs::path portable;
    fs::path venv;
    // Held by pointer so that use_data_home can swap in a recorder bound to a new data folder.
    std::unique_ptr<test::RecordingApp> app;
    // The engine state the setup writes its chosen root into. stored() reads that root back under
    // its mutex.
    EngineManager state;
    ManagedSetupOptions options;

    // use_data_home runs first so that data, managed, portable and venv are known before anything
    // uses them. The tmp folder is the installer's temporary folder, and several tests expect it
    // to be empty after a setup.
    Managed() {
        use_data_home(dir.path / "xdg");
        fs::create_directories(dir.path / "tmp");
        options.addresses.engine_source = sources.source;
        options.addresses.engine_source_tree = sources.source_tree;
        options.addresses.torch_cpu_index = sources.cpu_index;
        options.addresses.torch_cuda_index = sources.cuda_index;
        options.addresses.vlm_nodes_repo = server.url("/o/ComfyUI_VLM_nodes");
        options.addresses.parler_tts_repo = server.url("/o/ComfyUI_ParlerTTS");
        options.addresses.animatediff_repo = server.url("/o/ComfyUI-AnimateDiff-Evolved");
        options.addresses.video_helper_repo = server.url("/o/ComfyUI-VideoHelperSuite");
        options.addresses.triposr_repo = server.url("/o/ComfyUI-Flowty-TripoSR");
        options.addresses.cpu_wheel_index = sources.index;
        // pinned_extensions reads the repository addresses set just above, so this line must come
        // after them. The extension digests are filled in later by publish_extensions.
        options.installer = {sources.index, dir.path / "tmp", pinned_extensions(options.addresses)};
        // Answers as a CPU-only machine, so the setup picks the CPU PyTorch index unless a test
        // replaces this.
        options.hardware_info = [] {
            return Result<GpuInfo>(GpuInfo{"Other/CPU", "ComfyUI_windows_portable_cpu.7z"});
        };
    }
    // Clears the XDG_DATA_HOME that use_data_home set, so a later test does not inherit this
    // fixture's home.
    ~Managed() { ::unsetenv("XDG_DATA_HOME"); }

    // A new, empty application data folder with an engine state and event record of its own.
    void use_data_home(const fs::path& home) {
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        // Derived from the XDG_DATA_HOME just set, so setenv must come before it.
        data = *platform::app_data_dir("com.tarvel.ombrevia");
        managed = data / "managed_comfyui";
        portable = managed / "ComfyUI_windows_portable";
        venv = portable / "python_embeded";
        // A new recorder and an empty EngineManager mean no events and no stored root carry over
        // from the previous home. The concurrency test relies on this for each round.
        app = std::make_unique<test::RecordingApp>(data);
        state = EngineManager{};
    }

    // Each archive holds a README and, beyond it, files_each - 1 further files; the setup is
    // told their digests.
    void publish_extensions(std::size_t count = kRepos.size(), int files_each = 1) {
        // Indexes from count onward get no zip, so the setup receives a 404 at the first extension
        // left unpublished.
        for (std::size_t i = 0; i < count; ++i) {
            // substr(1) drops the leading "/" so the path joins under the served folder instead of
            // replacing it.
            const fs::path zip = server.folder() / archive_path(i).substr(1);
            fs::create_directories(zip.parent_path());
            // The top folder is "<repo>-<commit>". The README holds the repo name, which lets the
            // concurrency test check each file's content.
            const std::string top = kRepos[i] + "-" + commit_of(i);
            std::vector<ArchiveEntry> entries{{ArchiveEntry::file, top + "/README.md", kRepos[i]}};
            // With files_each 10, files part/1.py through part/9.py are written, each 4096 bytes
            // of a single letter: 'b' for 1, up to 'j' for 9.
            for (int f = 1; f < files_each; ++f)
                entries.push_back({ArchiveEntry::file, top + "/part/" + std::to_string(f) + ".py",
                                   std::string(4096, static_cast<char>('a' + f % 26))});
            test::write_zip(zip, entries);
            // The digest comes from the same entries and top folder as the zip, so the setup
            // accepts it unless a test overwrites it.
            options.installer.extensions[i].digest = test::fixture_digest(entries, top);
        }
    }
    // PATH holds the recording python3 and the system's tools.
    void use_fake_python(bool venv_works = true) {
        // Only fakebin and the system folders are on PATH, so this python3 is found first, while
        // sh, mkdir and cp, which the script needs, are still found.
        install_fake_python3(dir.path / "fakebin", runs, venv_works);
        path.emplace("PATH", (dir.path / "fakebin").string() + ":/usr/bin:/bin");
    }
    Result<std::string> setup() { return ensure_managed_comfyui(*app, state, options); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        // Each event's payload is read as a string, one progress line per event.
        for (const auto& e : app->events())
            out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::optional<std::string> stored() {
        // Taken under the path's mutex because setups running on threads write this value.
        std::lock_guard lock(state.comfyui_path->mutex);
        return state.comfyui_path->value;
    }
    std::vector<std::string> managed_entries() const {
        std::vector<std::string> names;
        // directory_iterator gives no set order, so the names are sorted before being compared
        // with expected lists.
        for (const auto& e : fs::directory_iterator(managed))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // What the environment's interpreter prints, run the way the engine start runs it.
    std::string run_python(const std::string& code) const {
        // Runs the environment's python.exe with -s, which keeps the user site directory out, so
        // only packages inside the environment can be imported. Returns stdout, or an empty string
        // after recording a failure.
        platform::SpawnRequest request;
        request.program = (venv / "python.exe").string();
        request.args = {"-s", "-c", code};
        auto run = platform::run_captured(request);
        EXPECT_TRUE(run && run->wait_status == 0) << (run ? run->err : run.error());
        return run ? run->out : "";
    }
};

// Expected lines for a fresh install of the first count extensions. Each one gets four common
// lines, plus its own: the VLM and ParlerTTS packs get three more each, the video helpers and 3D
// one each. The last folder name is not its repository name.
std::vector<std::string> fresh_extension_lines(const Managed& m, std::size_t count) {
    std::vector<std::string> lines;
    const char* folders[] = {"ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS",
                             "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite",
                             "ComfyUI-TripoSR"};
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = folders[i];
        // The commit is shortened to its first seven characters.
        lines.push_back("Installing " + folder + " at " + commit_of(i).substr(0, 7) + "...");
        lines.push_back("Downloading extension " + folder + " from " +
                        m.server.url(archive_path(i)) + "...");
        lines.push_back(kBuildTools);
        lines.push_back(kCoreDeps);
        if (folder == "ComfyUI_VLM_nodes")
            lines.push_back("Installing the music nodes' libraries for ComfyUI_VLM_nodes...");
        if (folder == "ComfyUI_ParlerTTS")
            lines.push_back("Configuring ParlerTTS and installing specific AI libraries...");
        if (folder == "ComfyUI_VLM_nodes" || folder == "ComfyUI_ParlerTTS") {
            lines.push_back("Installing core libraries for " + folder + "...");
            lines.push_back("Ensuring extra dependencies for " + folder + "...");
        }
        if (folder == "ComfyUI-VideoHelperSuite")
            lines.push_back("Installing dependencies for VideoHelperSuite...");
        if (folder == "ComfyUI-TripoSR")
            lines.push_back("Installing dependencies for TripoSR...");
    }
    return lines;
}

// a is taken by value, so a braced list at the call site becomes the start of the result.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr const char* kInstallingEngine = "Installing ComfyUI at a125cd8...";

// Lines for a release that is not yet on disk. When an archive is already present, only the first
// and fourth of these appear.
std::vector<std::string> download_lines(const Managed& m) {
    return {kInstallingEngine, "Managed ComfyUI not found. Downloading...",
            "Downloading Managed ComfyUI (v0.3.64.tar.gz) to " + m.managed.string() + "...",
            "Extracting Managed ComfyUI (this may take a minute)...", "Extraction complete."};
}

// The index in the middle line shows whether the CPU or the CUDA build was chosen.
std::vector<std::string> environment_lines(const std::string& torch_index) {
    return {kCreating, "Installing PyTorch from " + torch_index + "...", kRequirements};
}

// pip's own lines, streamed between the PyTorch line and the extensions, taken apart from
// the setup's progress lines.
std::pair<std::vector<std::string>, std::vector<std::string>>
split_pip_output(const std::vector<std::string>& lines) {
    // Trace: lines before "Installing PyTorch from X..." go to ours. That line sets in_pip but is
    // itself a progress line, so it also goes to ours. pip's output after it goes to pip, except
    // kRequirements, which goes to ours. "Initializing managed extensions..." clears in_pip before
    // it is pushed, so it and everything after it go to ours.
    std::vector<std::string> ours, pip;
    bool in_pip = false;
    for (const auto& line : lines) {
        if (line.starts_with("Installing PyTorch from "))
            in_pip = true;
        else if (line == "Initializing managed extensions...")
            in_pip = false;
        const bool progress = line.starts_with("Installing PyTorch from ") || line == kRequirements;
        (in_pip && !progress ? pip : ours).push_back(line);
    }
    return {ours, pip};
}

bool any_contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// python.exe is checked with symlink_status, so it must be a regular file itself, not a link. Its
// mode must be 0755, and it must be a shell wrapper that execs bin/python3 beside it. Lib is a
// link into lib/python3.x, so site-packages also resolves under the capitalised name. A failed
// ASSERT here returns only from this helper.
void expect_whole_environment(const Managed& m) {
    const fs::path exe = m.venv / "python.exe";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(exe)));
    // Masking with perms::all leaves out the setuid, setgid and sticky bits before comparing.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(read_file(exe), "#!/bin/sh\nexec \"$(dirname -- \"$0\")/bin/python3\" \"$@\"\n");
    ASSERT_TRUE(fs::is_symlink(m.venv / "Lib"));
    EXPECT_TRUE(fs::read_symlink(m.venv / "Lib").string().starts_with("lib/python3."));
    EXPECT_TRUE(fs::is_directory(m.venv / "Lib" / "site-packages"));
}

} // namespace

// Uses the real python3: the environment, PyTorch and the probe package are actually installed,
// then a second setup is expected to bypass all of it.
TEST(ManagedSetup, FirstSetupBuildsTheEngineInAPrivatePythonThenBypasses) {
    Managed m;
    m.publish_extensions();
    const auto answer = m.setup();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, m.portable.string());
    EXPECT_EQ(m.stored(), m.portable.string());
    // The completion marker holds "1". The second setup below sees it and bypasses.
    EXPECT_EQ(read_file(m.portable / "managed_setup_completed.txt"), "1");
    // The archive stays; the staging folder does not.
    EXPECT_EQ(m.managed_entries(), (std::vector<std::string>{"ComfyUI_windows_portable", kAsset}));

    const auto [ours, pip] = split_pip_output(m.lines());
    // Expected order: start, five download lines, three environment lines, extension start, the
    // five extensions' lines, then success.
    EXPECT_EQ(ours,
              concat(concat(concat({"Starting automated ComfyUI setup..."}, download_lines(m)),
                            concat(environment_lines(m.sources.cpu_index),
                                   {"Initializing managed extensions..."})),
                     concat(fresh_extension_lines(m, 5), {"Managed ComfyUI setup successful!"})));
    // pip's own wording is not compared exactly; only what the packages it installed imply is
    // checked.
    EXPECT_TRUE(any_contains(pip, "Successfully installed")) << ::testing::PrintToString(pip);
    EXPECT_TRUE(any_contains(pip, "torch-2.8.0+cpu"));
    EXPECT_TRUE(any_contains(pip, "ombrevia-probe-1.0"));

    // The layout the engine start relies on, with a working private interpreter.
    EXPECT_EQ(read_file(m.portable / "ComfyUI" / "main.py"),
              read_file(fs::path(OMB_SOURCE_DIR) / "tests" / "engine" / "main.py"));
    expect_whole_environment(m);
    // sys.prefix matching the interpreter folder shows the wrapper runs inside the private
    // environment, not the system Python.
    EXPECT_EQ(m.run_python("import sys, torch, torchaudio, torchvision, ombrevia_probe\n"
                           "print(torch.__version__, ombrevia_probe.VALUE, sys.prefix)"),
              "2.8.0+cpu probe " + m.venv.string() + "\n");
    // The CPU machine answer must lead to the CPU index and never to the CUDA one.
    EXPECT_FALSE(m.sources.requests("/whl/cpu/torch").empty());
    EXPECT_TRUE(m.sources.requests("/whl/cu128/").empty());
    // The extensions' package runs went through the new interpreter to the default index.
    EXPECT_FALSE(m.sources.requests("/pypi/simple/timm/").empty());

    // Another root chosen meanwhile is replaced by the managed one.
    update_comfyui_path(m.state, "/somewhere/else");
    // Events are counted first, so only the second setup's lines are compared.
    const auto before = m.app->events().size();
    const auto again = m.setup();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, m.portable.string());
    EXPECT_EQ(m.stored(), m.portable.string());
    const auto lines = m.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{"Managed ComfyUI setup already complete (Bypassed)."});
    // One archive request across both setups: the bypass fetches nothing.
    EXPECT_EQ(m.sources.requests("/archive/").size(), 1u);
}

// The extensions are left unpublished: the setup stops at the first one, after the
// environment, which is what this case looks at.
TEST(ManagedSetup, AnNvidiaAdapterGetsTheCudaBuildOfPyTorch) {
    // The adapter name given to choose_gpu must map to the CUDA index, as the checks below
    // require.
    Managed m;
    m.options.hardware_info = [] { return Result<GpuInfo>(choose_gpu("NVIDIA GeForce RTX 3060")); };
    const auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    // With no extensions published, the setup fails at the first one, after the environment this
    // test checks is already built.
    EXPECT_TRUE(answer.error().starts_with("Installation failed: ")) << answer.error();
    EXPECT_TRUE(any_contains(m.lines(), "Installing PyTorch from " + m.sources.cuda_index + "..."));
    expect_whole_environment(m);
    EXPECT_EQ(m.run_python("import torch; print(torch.__version__)"), "2.8.0+cu128\n");
    EXPECT_FALSE(m.sources.requests("/whl/cu128/torch").empty());
    EXPECT_TRUE(m.sources.requests("/whl/cpu/").empty());
}

TEST(ManagedSetup, WithoutPythonVenvTheErrorNamesTheDebianPackages) {
    struct Case {
        const char* what;
        bool fake_python; // else no python3 on PATH at all
    };
    // Each case has a fresh fixture, so one case's PATH or folders cannot leak into the other.
    for (const auto& c : {Case{"no python3", false}, Case{"no venv module", true}}) {
        Managed m;
        if (c.fake_python) {
            m.use_fake_python(false);
        } else {
            fs::create_directories(m.dir.path / "empty-bin");
            // PATH holds only an empty folder, so no python3 can be found at all.
            m.path.emplace("PATH", (m.dir.path / "empty-bin").string());
        }
        const auto answer = m.setup();
        ASSERT_FALSE(answer.ok()) << c.what;
        if (c.fake_python) {
            EXPECT_TRUE(answer.error().starts_with(std::string(kNeedsVenv) + ". "))
                << answer.error();
            EXPECT_TRUE(answer.error().ends_with("No module named venv")) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), kNeedsVenv);
        }
        // In both cases, lines stop at kCreating: the source is downloaded and extracted, then
        // environment creation fails.
        EXPECT_EQ(
            m.lines(),
            concat(concat({"Starting automated ComfyUI setup..."}, download_lines(m)), {kCreating}))
            << c.what;
        // A failed venv leaves no interpreter folder, but the extracted source stays for the next
        // setup.
        EXPECT_FALSE(fs::exists(m.venv)) << c.what;
        EXPECT_TRUE(fs::exists(m.portable / "ComfyUI" / "main.py")) << c.what;
        EXPECT_FALSE(m.stored()) << c.what;
    }
}

TEST(ManagedSetup, APipFailureLeavesNoEnvironmentAndTheNextSetupStartsClean) {
    Managed m;
    m.publish_extensions();
    // Moving the probe wheel out of the index makes the install of the engine's requirements fail,
    // after PyTorch has installed.
    const fs::path wheel = m.sources.wheels("general") / "ombrevia_probe-1.0-py3-none-any.whl";
    const fs::path aside = m.dir.path / "aside.whl";
    fs::rename(wheel, aside);
    const auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with("Installing the engine's Python packages failed: "))
        << answer.error();
    EXPECT_TRUE(answer.error().find("ombrevia-probe") != std::string::npos) << answer.error();
    EXPECT_FALSE(fs::exists(m.venv));
    EXPECT_FALSE(m.stored());

    // The index has the package again: the source stays, the environment is built anew.
    fs::rename(aside, wheel);
    const auto before = m.app->events().size();
    const auto again = m.setup();
    ASSERT_TRUE(again.ok()) << again.error();
    const auto lines = m.lines();
    const auto [ours, pip] = split_pip_output(
        std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()));
    // The first five lines have no download lines: start, the three environment lines, then
    // extensions. Slicing at five assumes at least five lines.
    EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + 5),
              concat({"Starting automated ComfyUI setup..."},
                     concat(environment_lines(m.sources.cpu_index),
                            {"Initializing managed extensions..."})));
    EXPECT_EQ(ours.back(), "Managed ComfyUI setup successful!");
    EXPECT_EQ(m.run_python("import ombrevia_probe; print(ombrevia_probe.VALUE)"), "probe\n");
    // The one archive request comes from the first setup; the second reuses the kept archive.
    EXPECT_EQ(m.sources.requests("/archive/").size(), 1u);
}

TEST(ManagedSetup, ArchiveFromAnEarlierAttemptIsUsedWithoutDownload) {
    Managed m;
    m.use_fake_python();
    m.publish_extensions();
    fs::create_directories(m.managed);
    // An archive already in the managed folder should be extracted without asking the server.
    fs::copy_file(m.sources.source_archive(), m.managed / kAsset);
    ASSERT_TRUE(m.setup().ok());
    EXPECT_TRUE(m.sources.requests("/archive/").empty());
    const auto lines = m.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], kInstallingEngine);
    EXPECT_EQ(lines[2], "Extracting Managed ComfyUI (this may take a minute)...");
    expect_whole_environment(m);

    // python3 from PATH made the environment; its interpreter installed PyTorch from the index
    // for this adapter and then the engine's requirements, each with pip's quiet settings; the
    // extensions' runs went through the wrapper to the same interpreter.
    const std::string fake = (m.dir.path / "fakebin" / "python3").string();
    const std::string inner = (m.venv / "bin" / "python3").string();
    // The two "1" fields in each expected run are PIP_DISABLE_PIP_VERSION_CHECK and PYTHONUTF8, in
    // the order the script records them.
    const auto runs = test::recorded_runs(m.runs);
    // The environment's three; per extension the three common runs; the music pack's own, the
    // voice pack's two, the two both of them run; one each for the video helpers and 3D.
    ASSERT_EQ(runs.size(), 3u + 3 * 5 + 1 + 2 + 2 * 2 + 2);
    EXPECT_EQ(runs[0], (std::vector<std::string>{fake, "1", "1", "-m", "venv", m.venv.string()}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{inner, "1", "1", "-m", "pip", "install", "torch",
                                                 "torchvision", "torchaudio", "--index-url",
                                                 m.sources.cpu_index}));
    EXPECT_EQ(runs[2],
              (std::vector<std::string>{inner, "1", "1", "-m", "pip", "install", "-r",
                                        (m.portable / "ComfyUI" / "requirements.txt").string()}));
    // Every run after the first three is the environment's own python3, reached through the
    // wrapper.
    for (std::size_t i = 3; i < runs.size(); ++i)
        EXPECT_EQ(runs[i][0], inner);
}

// An archive that does not unpack whole, or holds no engine, is not kept: the next setup
// fetches the release anew and installs it, whether the broken one was served or left by an
// earlier attempt.
TEST(ManagedSetup, ABrokenArchiveIsFetchedAnewByTheNextSetup) {
    constexpr const char* kTop = "ComfyUI-0.3.64";
    struct Case {
        const char* what;
        bool left_behind; // else served
        // Damages either the served archive or a copy left in the managed folder, given the good
        // archive's bytes to start from.
        std::function<void(const fs::path& archive, const std::string& good)> damage;
        std::string error;
    };
    const std::vector<Case> cases{
        {"a truncated archive", false,
         [](const fs::path& archive, const std::string& good) {
             // Keeps only the first half of the good archive's bytes.
             test::write_file(archive, good.substr(0, good.size() / 2));
         },
         "Extraction failed: truncated gzip input"},
        {"an entry outside", false,
         [&](const fs::path& archive, const std::string&) {
             // A well-formed archive whose second entry climbs out of the extraction folder
             // through "..".
             test::write_archive(archive,
                                 {{ArchiveEntry::file, std::string(kTop) + "/main.py", "print()\n"},
                                  {ArchiveEntry::file, std::string(kTop) + "/../../escape.py", ""}},
                                 test::ArchiveFormat::tar_gz);
         },
         "Extraction failed: Refused archive entry outside the extraction folder: " +
             std::string(kTop) + "/../../escape.py"},
        {"no main.py", false,
         [&](const fs::path& archive, const std::string&) {
             // A well-formed archive whose only folder has no main.py.
             test::write_archive(archive,
                                 {{ArchiveEntry::file, std::string(kTop) + "/server.py", ""}},
                                 test::ArchiveFormat::tar_gz);
         },
         "Extraction failed: The engine source archive must hold one folder with the engine's "
         "main.py"},
        {"a damaged archive from an earlier attempt", true,
         [](const fs::path& archive, const std::string&) {
             // A short archive placed in the managed folder. An empty expected error means only
             // the "Extraction failed: " prefix is checked.
             test::write_file(archive, "\x1f\x8b\x08 damaged");
         },
         ""},
    };
    for (const auto& c : cases) {
        Managed m;
        m.use_fake_python();
        m.publish_extensions();
        const fs::path served = m.sources.source_archive();
        const std::string good = read_file(served);
        c.damage(c.left_behind ? m.managed / kAsset : served, good);
        const auto answer = m.setup();
        ASSERT_FALSE(answer.ok()) << c.what;
        if (c.error.empty())
            EXPECT_TRUE(answer.error().starts_with("Extraction failed: ")) << answer.error();
        else
            EXPECT_EQ(answer.error(), c.error) << c.what;
        // An empty managed folder shows the bad archive was removed along with any partly
        // extracted files.
        EXPECT_EQ(m.managed_entries(), std::vector<std::string>{}) << c.what;
        EXPECT_FALSE(fs::exists(m.dir.path / "escape.py")) << c.what;
        // No run log means python3 was never started for a refused release.
        EXPECT_FALSE(fs::exists(m.runs)) << c.what;
        EXPECT_FALSE(m.stored()) << c.what;

        // Restores the served archive so the next setup can succeed.
        test::write_file(served, good);
        const auto again = m.setup();
        ASSERT_TRUE(again.ok()) << c.what << ": " << again.error();
        EXPECT_EQ(read_file(m.portable / "ComfyUI" / "main.py"),
                  read_file(fs::path(OMB_SOURCE_DIR) / "tests" / "engine" / "main.py"))
            << c.what;
        EXPECT_EQ(m.managed_entries(),
                  (std::vector<std::string>{"ComfyUI_windows_portable", kAsset}))
            << c.what;
        // A damaged served archive was fetched twice. A damaged archive left behind costs only the
        // one fetch of the retry.
        EXPECT_EQ(m.sources.requests("/archive/").size(), c.left_behind ? 1u : 2u) << c.what;
    }
}

TEST(ManagedSetup, FailedDownloadLeavesNoArchive) {
    Managed m;
    // The file server publishes nothing under this path, so the download gets a 404.
    m.options.addresses.engine_source = m.server.url("/archive/refs/tags/v0.3.64.tar.gz");
    auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Download failed: The requested URL returned error: 404");
    // The managed folder exists but holds no partial archive.
    EXPECT_TRUE(fs::is_empty(m.managed));
    EXPECT_FALSE(m.stored());

    // An address that names no file is refused before anything is fetched.
    m.options.addresses.engine_source = m.sources.source + "/";
    answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(),
              "The engine source address does not end in a file name: " + m.sources.source + "/");
    EXPECT_TRUE(fs::is_empty(m.managed));
    // The source server saw no request at all, since the first failure went to the other server.
    EXPECT_TRUE(m.sources.requests().empty());
}

TEST(ManagedSetup, FailingThirdExtensionKeepsTheFirstTwoAndWritesNoMarker) {
    Managed m;
    m.use_fake_python();
    // Only the first two extensions are published, so the third gets a 404.
    m.publish_extensions(2);
    const auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Installation failed: The requested URL returned error: 404");
    const fs::path nodes = m.portable / "ComfyUI" / "custom_nodes";
    EXPECT_TRUE(fs::exists(nodes / "ComfyUI_VLM_nodes"));
    EXPECT_TRUE(fs::exists(nodes / "ComfyUI_ParlerTTS"));
    EXPECT_FALSE(fs::exists(nodes / "ComfyUI-AnimateDiff-Evolved"));
    EXPECT_FALSE(fs::exists(m.portable / "managed_setup_completed.txt"));
    EXPECT_FALSE(m.stored());
    // The last line is the third extension's download line, so no later step ran.
    EXPECT_EQ(m.lines().back(), "Downloading extension ComfyUI-AnimateDiff-Evolved from " +
                                    m.server.url(archive_path(2)) + "...");

    // The portable folder is usable all the same.
    EXPECT_TRUE(check_managed_comfyui(*m.app, m.state));
    EXPECT_EQ(m.stored(), m.portable.string());

    // The next setup neither downloads nor builds an environment: it installs again and marks.
    m.publish_extensions();
    const auto before = m.app->events().size();
    const auto runs_before = test::recorded_runs(m.runs).size();
    ASSERT_TRUE(m.setup().ok());
    const auto lines = m.lines();
    const std::vector<std::string> rerun(lines.begin() + static_cast<long>(before), lines.end());
    ASSERT_GE(rerun.size(), 3u);
    EXPECT_EQ(rerun[0], "Starting automated ComfyUI setup...");
    EXPECT_EQ(rerun[1], "Initializing managed extensions...");
    // The first extension, already on disk, is not downloaded again; its patches are applied
    // again.
    EXPECT_EQ(rerun[2],
              "Extension ComfyUI_VLM_nodes already exists. Ensuring patches are applied...");
    EXPECT_EQ(rerun.back(), "Managed ComfyUI setup successful!");
    EXPECT_EQ(read_file(m.portable / "managed_setup_completed.txt"), "1");
    EXPECT_EQ(m.sources.requests("/archive/").size(), 1u);
    const auto runs = test::recorded_runs(m.runs);
    // Field 4 of a run is the module after "-m", so "venv" would mean the environment was rebuilt.
    for (std::size_t i = runs_before; i < runs.size(); ++i)
        EXPECT_NE(runs[i][4], "venv");
}

TEST(ManagedSetup, FailuresBeforeAnyWork) {
    Managed m;
    // The hardware error comes back verbatim, before any download.
    m.options.hardware_info = [] { return Result<GpuInfo>(Err{"no adapter query"}); };
    auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no adapter query");

    test::RecordingApp no_data;
    // A recorder with no data folder fails the setup before any progress line is emitted.
    answer = ensure_managed_comfyui(no_data, m.state, m.options);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no application data folder in this test");
    EXPECT_TRUE(no_data.events().empty());

    // The managed folder cannot be made: a file stands in its way.
    Managed blocked;
    // A plain file at the managed path stops the folder from being created. Only the closing
    // parenthesis of the message is checked.
    test::write_file(blocked.managed, "");
    answer = blocked.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().ends_with(")")) << answer.error();
    EXPECT_TRUE(blocked.lines().empty());
    // m's source server saw no request across both of its failures.
    EXPECT_TRUE(m.sources.requests().empty());
}

TEST(ManagedSetup, CheckAdoptsAUsablePortableFolder) {
    Managed m;
    // A stored root without interpreter and no managed copy: false, the root stays.
    update_comfyui_path(m.state, (m.dir.path / "empty").string());
    EXPECT_FALSE(check_managed_comfyui(*m.app, m.state));
    EXPECT_EQ(m.stored(), (m.dir.path / "empty").string());

    // A usable stored root: true, unchanged, even with a managed copy present.
    test::install_python(m.dir.path / "mine");
    // The portable copy gets its interpreter in "python_embedded", not the venv folder name; per
    // the comment below, the check takes it as its second choice.
    test::install_python(m.portable, "python_embedded");
    update_comfyui_path(m.state, (m.dir.path / "mine").string());
    EXPECT_TRUE(check_managed_comfyui(*m.app, m.state));
    EXPECT_EQ(m.stored(), (m.dir.path / "mine").string());

    // No stored root: the portable folder (second-choice interpreter folder) is adopted, no
    // marker needed.
    EngineManager fresh;
    EXPECT_TRUE(check_managed_comfyui(*m.app, fresh));
    std::lock_guard lock(fresh.comfyui_path->mutex);
    EXPECT_EQ(fresh.comfyui_path->value, m.portable.string());

    // With no data folder and no stored root, there is nothing to adopt.
    test::RecordingApp no_data;
    EngineManager none;
    EXPECT_FALSE(check_managed_comfyui(no_data, none));
}

// Two setups started together (the page's and a start's, say): the second waits for the first
// and then finds the marker, so every extension is whole and the marker is written once.
TEST(ManagedSetup, TwoSetupsAtOnceEndWithWholeExtensionsAndOneMarker) {
    // Ten files per extension make each extraction longer, so the two setups are more likely to
    // overlap.
    constexpr int kFilesEach = 10;
    constexpr int kRounds = 3;
    Managed m;
    m.use_fake_python();
    m.publish_extensions(kRepos.size(), kFilesEach);
    // Points temporary files at the fixture's tmp folder so the end of each round can check that
    // nothing is left there.
    test::ScopedEnv tmpdir("TMPDIR", (m.dir.path / "tmp").string());
    // Installed folder names; the last differs from its repository name.
    const char* folders[] = {"ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS",
                             "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite",
                             "ComfyUI-TripoSR"};
    for (int round = 0; round < kRounds; ++round) {
        // A new data home each round makes both setups start from nothing again.
        m.use_data_home(m.dir.path / ("xdg-" + std::to_string(round)));
        // The latch releases both threads only once both have arrived, so the setups start
        // together.
        std::latch go(2);
        std::optional<Result<std::string>> answers[2];
        std::vector<std::thread> setups;
        // Each thread fills its own slot in answers.
        for (auto& answer : answers)
            setups.emplace_back([&] {
                go.arrive_and_wait();
                answer.emplace(ensure_managed_comfyui(*m.app, m.state, m.options));
            });
        // Both threads are joined before their answers are read.
        for (auto& setup : setups)
            setup.join();
        for (const auto& answer : answers) {
            ASSERT_TRUE(answer->ok()) << answer->error();
            EXPECT_EQ(**answer, m.portable.string());
        }
        EXPECT_EQ(m.stored(), m.portable.string());
        EXPECT_EQ(read_file(m.portable / "managed_setup_completed.txt"), "1");
        const fs::path nodes = m.portable / "ComfyUI" / "custom_nodes";
        std::vector<std::string> wrong;
        for (std::size_t i = 0; i < kRepos.size(); ++i) {
            const std::string ext = folders[i];
            if (read_file(nodes / ext / "README.md") != kRepos[i])
                wrong.push_back(ext + "/README.md");
            for (int f = 1; f < kFilesEach; ++f) {
                const std::string name = ext + "/part/" + std::to_string(f) + ".py";
                if (read_file(nodes / name) != std::string(4096, static_cast<char>('a' + f % 26)))
                    wrong.push_back(name);
            }
        }
        EXPECT_EQ(wrong, std::vector<std::string>{}) << round;
        expect_whole_environment(m);
        const auto lines = m.lines();
        // Exactly one start line and one bypass line: one setup did the work, and the other waited
        // and then found the marker.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Starting automated ComfyUI setup..."), 1)
            << round;
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "Managed ComfyUI setup already complete (Bypassed)."),
                  1)
            << round;
        // The source server is shared across rounds, so requests add up to one per round.
        EXPECT_EQ(m.sources.requests("/archive/").size(), static_cast<std::size_t>(round + 1));
        // Nothing of either setup is left in the temporary folder.
        EXPECT_TRUE(fs::is_empty(m.dir.path / "tmp")) << round;
    }
}

// A release refused for what it is unpacked well: the refusal says so, not "Extraction failed",
// and tells what the next setup does with it.
const std::string kRemovedForTheNextSetup =
    ". Its archive v0.3.64.tar.gz was removed, so the next setup downloads it anew.";

// Given a digest, the engine's source is checked before anything of it is built on: a release
// that does not match leaves nothing, its archive neither, and nothing is run.
TEST(ManagedSetup, TheEngineSourceMustMatchAGivenDigest) {
    Managed m;
    m.use_fake_python();
    m.publish_extensions();
    // Any 64-character digest that does not match the served release will do.
    const std::string wrong(64, '0');
    m.options.addresses.engine_source_digest = wrong;
    const auto refused = m.setup();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "ComfyUI is not the pinned version: its content digest is " +
                                   engine_source_digest() + ", expected " + wrong +
                                   kRemovedForTheNextSetup);
    EXPECT_TRUE(fs::is_empty(m.managed));
    EXPECT_FALSE(fs::exists(m.runs));
    // Lines stop at the extraction line, with no "Extraction complete.", because the check comes
    // before the release is used.
    EXPECT_EQ(m.lines(), concat({"Starting automated ComfyUI setup..."},
                                {kInstallingEngine, "Managed ComfyUI not found. Downloading...",
                                 "Downloading Managed ComfyUI (v0.3.64.tar.gz) to " +
                                     m.managed.string() + "...",
                                 "Extracting Managed ComfyUI (this may take a minute)..."}));
    EXPECT_FALSE(m.stored());

    // The matching release is fetched anew and installs.
    m.options.addresses.engine_source_digest = engine_source_digest();
    const auto answer = m.setup();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(m.portable / "ComfyUI" / "main.py"),
              read_file(fs::path(OMB_SOURCE_DIR) / "tests" / "engine" / "main.py"));
    // Two archive requests: the refused release was removed, so the retry downloads it again.
    EXPECT_EQ(m.sources.requests("/archive/").size(), 2u);
}

// An extension that is not its pinned content ends the setup with the refusal: what was
// installed before it stays, it is not there, and no marker is written.
TEST(ManagedSetup, AnExtensionThatIsNotItsPinnedContentStopsTheSetup) {
    Managed m;
    m.use_fake_python();
    m.publish_extensions();
    // Keeps the digest of what is served, because the refusal names it next to the expected one.
    const std::string served = *m.options.installer.extensions[1].digest;
    const std::string wrong(64, 'f');
    m.options.installer.extensions[1].digest = wrong;
    const auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Installation failed: ComfyUI_ParlerTTS is not the pinned version: "
                              "its content digest is " +
                                  served + ", expected " + wrong);
    const fs::path nodes = m.portable / "ComfyUI" / "custom_nodes";
    // The first extension installed before the refusal stays; the refused one leaves no folder.
    EXPECT_TRUE(fs::exists(nodes / "ComfyUI_VLM_nodes" / "README.md"));
    EXPECT_FALSE(fs::exists(nodes / "ComfyUI_ParlerTTS"));
    EXPECT_FALSE(fs::exists(m.portable / "managed_setup_completed.txt"));
    EXPECT_FALSE(m.stored());
    EXPECT_TRUE(fs::is_empty(m.dir.path / "tmp"));
}

// Before anything of the release is moved into place or run, it must have the tree the table
// pins: one changed byte, one more file, one execute bit less are each refused naming both
// ids, and nothing of that release stays, its archive neither; the right one then installs.
TEST(ManagedSetup, TheEngineSourceMustHaveThePinnedTree) {
    const std::string top = "ComfyUI-0.3.64";
    // The release holds a folder entry, main.py, requirements.txt and an executable script. Its
    // tree id is the pinned one.
    const std::string engine = read_file(fs::path(OMB_SOURCE_DIR) / "tests" / "engine" / "main.py");
    const std::vector<ArchiveEntry> release{
        {ArchiveEntry::folder, top + "/", ""},
        {ArchiveEntry::file, top + "/main.py", engine},
        {ArchiveEntry::file, top + "/requirements.txt", "ombrevia-probe\n"},
        {ArchiveEntry::file, top + "/scripts/run.sh", "#!/bin/sh\n", true}};
    const std::vector<std::pair<const char*, std::function<void(std::vector<ArchiveEntry>&)>>>
        changes{
            {"one changed byte", [](auto& e) { e[2].content = "ombrevia-probE\n"; }},
            {"one more file",
             [&](auto& e) {
                 e.push_back({ArchiveEntry::file, top + "/extra.py", ""});
             }},
            {"one execute bit less", [](auto& e) { e[3].executable = false; }},
        };
    Managed m;
    m.use_fake_python();
    m.publish_extensions();
    // Every case below is refused against this id, and it is also what the final install must
    // match.
    const std::string pinned = test::fixture_tree(release, top);
    m.options.addresses.engine_source_tree = pinned;
    for (const auto& [what, change] : changes) {
        // Each change applies to a fresh copy, so each case differs from the pinned release by
        // exactly one thing.
        auto changed = release;
        change(changed);
        test::write_archive(m.sources.source_archive(), changed, test::ArchiveFormat::tar_gz);
        const auto refused = m.setup();
        ASSERT_FALSE(refused.ok()) << what;
        EXPECT_EQ(refused.error(), "ComfyUI is not the pinned version: its tree is " +
                                       test::fixture_tree(changed, top) + ", expected " + pinned +
                                       kRemovedForTheNextSetup)
            << what;
        EXPECT_TRUE(fs::is_empty(m.managed)) << what;
        EXPECT_FALSE(fs::exists(m.runs)) << what;
        EXPECT_FALSE(m.stored()) << what;
    }

    // Serves the unchanged release again so the final setup can install it.
    test::write_archive(m.sources.source_archive(), release, test::ArchiveFormat::tar_gz);
    const auto answer = m.setup();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(read_file(m.portable / "ComfyUI" / "main.py"), engine);
    // The execute bit recorded in the tree survives extraction.
    EXPECT_NE(fs::status(m.portable / "ComfyUI" / "scripts" / "run.sh").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    // One download per refused case, plus one for the install that succeeds.
    EXPECT_EQ(m.sources.requests("/archive/").size(), changes.size() + 1);
}

namespace {

// Sends the head and the first bytes of a long body, then nothing more until it is stopped.
test::ScriptedReply stalled_archive() {
    test::ScriptedReply reply;
    // The header promises 1000000 bytes, but only 4096 follow. The hour-long delay before the
    // empty rest means the client stops receiving data.
    reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(4096, 'x');
    reply.body = "";
    reply.body_delay = std::chrono::hours(1);
    return reply;
}

// The error text for a download that receives nothing for 30 seconds.
constexpr const char* kStalled = "Download read timeout: No data received for 30 seconds.";

} // namespace

// The setup's downloads give up after 30 s without data, as a model download does, and keep
// nothing; what the engine source's download waited is the real limit, not a test's.
TEST(ManagedSetup, AStalledEngineSourceGivesUpAndKeepsNothing) {
    test::ScriptedHttpServer server(stalled_archive());
    Managed m;
    m.options.addresses.engine_source = server.url("/archive/v0.3.64.tar.gz");
    const auto started = std::chrono::steady_clock::now();
    const auto answer = m.setup();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string("Download failed: ") + kStalled);
    // The wait is at least the real 30 seconds; the upper bound is scaled for slow machines.
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_LT(waited, test::scaled(std::chrono::seconds(60)));
    EXPECT_TRUE(fs::is_empty(m.managed));
    EXPECT_FALSE(m.stored());
}

TEST(ManagedSetup, AStalledExtensionGivesUpAndKeepsNothing) {
    test::ScriptedHttpServer server(stalled_archive());
    Managed m;
    m.use_fake_python();
    fs::create_directories(m.managed);
    // With an archive already present, the engine source needs no download, so only the extension
    // stalls.
    fs::copy_file(m.sources.source_archive(), m.managed / kAsset);
    // Changed on the installer's own list, because pinned_extensions already copied the addresses
    // when the fixture was built.
    m.options.installer.extensions[0].repo_url = server.url("/o/ComfyUI_VLM_nodes");
    const auto started = std::chrono::steady_clock::now();
    const auto answer = m.setup();
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string("Installation failed: ") + kStalled);
    EXPECT_LT(waited, test::scaled(std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(m.portable / "ComfyUI" / "custom_nodes" / "ComfyUI_VLM_nodes"));
    // Neither the stalled download nor its extension folder is left behind.
    EXPECT_TRUE(fs::is_empty(m.dir.path / "tmp"));
    EXPECT_FALSE(m.stored());
}
