// A relative engine root is made absolute where it is stored, so the installer's runs, the
// engine's working folder and its model cache all name the same folders whatever the working
// folder of the child that uses them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <unistd.h>

#include "engine/process/engine_start.hpp"
#include "engine/setup/extension_installer.hpp"
#include "engine_test_support.hpp"
#include "support/archive_writer.hpp"
#include "support/file_server.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
namespace fs = std::filesystem;

namespace {

// The working folder of this test process for one case, put back afterwards.
class InFolder {
  public:
    // The old folder is saved before the change so the destructor has somewhere to return to. If
    // `folder` does not exist, fs::current_path throws, the object is never built and nothing is
    // restored.
    explicit InFolder(const fs::path& folder) : old_(fs::current_path()) {
        fs::current_path(folder);
    }
    // Uses the error_code overload so that restoring cannot throw from a destructor during
    // unwinding. A failed restore is silently dropped.
    ~InFolder() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    // Copying is deleted so that only one object restores the folder. Two copies would each
    // restore it on destruction.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path old_;
};

// Reads the stored root under its cell's mutex. The result is optional, so a missing root is not
// equal to the stored empty string checked in the "" case.
std::optional<std::string> stored_root(EngineManager& state) {
    std::lock_guard lock(state.comfyui_path->mutex);
    return state.comfyui_path->value;
}

// /proc/<pid>/environ holds NUL-separated "KEY=value" entries, split here at the first '=' so
// values that contain '=' stay whole. A later duplicate key overwrites the earlier one, and an
// unreadable file (the process has gone) gives an empty map.
std::map<std::string, std::string> environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::map<std::string, std::string> env;
    for (std::string entry; std::getline(in, entry, '\0');) {
        const auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

} // namespace

// Each case pairs the text given with the expected stored value. For example, "./rel/x/../root/"
// becomes cwd/rel/root: the "x/.." step and the trailing separator are gone, and ".." becomes the
// parent of cwd.
TEST(EngineRoot, IsStoredAbsoluteAndLexicallyNormal) {
    test::ScratchFolder dir;
    InFolder here(dir.path);
    // Read back after the switch so the expectations are built from the same form of the folder
    // that the code under test sees, not from dir.path.
    const fs::path cwd = fs::current_path();
    struct Case {
        std::string given;
        std::string stored;
    };
    for (const Case& c : std::vector<Case>{
             {"rel/root", (cwd / "rel" / "root").string()},
             {"./rel/x/../root/", (cwd / "rel" / "root").string()},
             {"/abs//engine/./root/", "/abs/engine/root"},
             {"/", "/"},
             {"..", cwd.parent_path().string()},
             // An empty text stays the empty, known root.
             {"", ""},
         }) {
        // A fresh manager for each case, so an earlier case's stored root cannot carry over.
        EngineManager state;
        update_comfyui_path(state, c.given);
        EXPECT_EQ(stored_root(state), c.stored) << c.given;
    }
}

TEST(EngineRoot, ARelativeRootGetsEveryPackageRunOfAnInstall) {
    test::ScratchFolder dir;
    const fs::path runs = dir.path / "runs.log";
    // The comma expression creates the site folder before its path becomes the server's first
    // argument, since the server is built in its own initializer.
    test::FileServer server{(fs::create_directories(dir.path / "site"), dir.path / "site"),
                            dir.path / "requests.log", test::real_python()};
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    // The archive sits under the served folder at the repository path plus archive/<commit>.zip,
    // and the same commit is pinned in the install's package list below.
    const fs::path zip = server.folder() / "o" / "ComfyUI-TripoSR" / "archive" / (commit + ".zip");
    fs::create_directories(zip.parent_path());
    test::write_zip(zip, {{ArchiveEntry::file, "ComfyUI-TripoSR-1/__init__.py", ""}});
    fs::create_directories(dir.path / "tmp");
    // The folder is switched only after everything above was created with absolute paths. From
    // here on, "rel/..." resolves against dir.path.
    InFolder here(dir.path);
    test::install_recording_python(dir.path / "rel" / "root", runs);

    test::RecordingApp app;
    EngineManager state;
    // The root is given relative and with a ".." step, so it must be stored as dir.path/rel/root
    // for the extension folder and every run's working folder to agree.
    update_comfyui_path(state, "rel/x/../root");
    const std::string repo = server.url("/o/ComfyUI-TripoSR");
    const auto done = install_custom_node(app, state, repo, "ComfyUI-TripoSR",
                                          {"https://wheels.example/cpu",
                                           dir.path / "tmp",
                                           {{"ComfyUI-TripoSR", repo, commit, std::nullopt}}});
    ASSERT_TRUE(done.ok()) << done.error();
    // canonical resolves links so it can be compared with the working folder each run recorded. It
    // throws if the extension folder was never created.
    const fs::path ext =
        fs::canonical(dir.path / "rel" / "root" / "ComfyUI" / "custom_nodes" / "ComfyUI-TripoSR");
    EXPECT_TRUE(fs::exists(ext / "__init__.py"));
    // Element 0 of each recorded run is its working folder. Element 5 of the fourth run names the
    // package that TripoSR's own run installs.
    const auto recorded = test::recorded_runs(runs);
    // Runs A, B, C and TripoSR's own, each in the extension folder.
    ASSERT_EQ(recorded.size(), 4u);
    for (const auto& run : recorded)
        EXPECT_EQ(run[0], ext.string());
    EXPECT_EQ(recorded[3][5], "trimesh");
}

using EngineRootStart = test::EngineTest;

TEST_F(EngineRootStart, ARelativeRootGivesTheEngineAnAbsoluteModelCache) {
    test::TempDir dir;
    const fs::path root = test::make_engine_root(dir.path / "engine");
    InFolder here(dir.path);
    // Both the ".." step and the trailing separator must vanish, so the child sees current
    // folder/engine.
    update_comfyui_path(state, "engine/../engine/");

    auto started = start_comfyui(app, state, std::nullopt, {{61, std::chrono::milliseconds(100)}});
    ASSERT_TRUE(started) << started.error();
    // Running, and its relay has connected, so nothing of the start is left in flight.
    ASSERT_TRUE(test::wait_for([&] {
        return get_engine_status(state) == EngineStatus::running() &&
               !test::payloads(app, "comfyui-ws-message").empty();
    }));
    // The pid is read under the process cell's mutex. If the ASSERT fails, the test returns and
    // the guard releases the lock.
    pid_t pid = -1;
    {
        std::lock_guard lock(state.process->mutex);
        ASSERT_TRUE(state.process->value);
        pid = state.process->value->pid();
    }
    const fs::path absolute = fs::current_path() / "engine";
    const auto env = environment_of(pid);
    EXPECT_EQ(env.at("HF_HOME"), (absolute / "hf_cache").string());
    EXPECT_EQ(env.at("HF_HUB_CACHE"), (absolute / "hf_cache" / "hub").string());
    // /proc/<pid>/cwd links to the child's real working folder, which must be absolute and match
    // the cleaned root plus ComfyUI.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), absolute / "ComfyUI");
    EXPECT_TRUE(fs::is_directory(root / "hf_cache"));
}
