#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/engine_manager.hpp"
#include "engine/extension_installer.hpp"
#include "support/archive_writer.hpp"
#include "support/file_server.hpp"
#include "support/recording_app.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
using test::read_file;

namespace fs = std::filesystem;

namespace {

std::string patches_fixture(const std::string& name) {
    return read_file(test::fixture("patches/" + name));
}

constexpr const char* kBuildTools = "Installing build tools and dependencies...";
constexpr const char* kCoreDeps = "Installing core dependencies for ComfyUI_VLM_nodes...";

struct Site {
    test::ScratchFolder dir;
    fs::path root = dir.path / "root";
    fs::path custom_nodes = root / "ComfyUI" / "custom_nodes";
    fs::path temp = dir.path / "tmp";
    fs::path runs = dir.path / "runs.log";
    test::FileServer server{(fs::create_directories(dir.path / "site"), dir.path / "site"),
                            dir.path / "requests.log", test::real_python()};
    InstallerSettings settings{"https://wheels.example/cpu", temp};
    test::RecordingApp app;

    Site() { fs::create_directories(temp); }

    // The branch archive of repository o/{repo} at the path the installer asks for.
    std::string publish(const std::string& repo, const std::vector<ArchiveEntry>& entries,
                        const std::string& branch = "main") {
        const fs::path zip =
            server.folder() / "o" / repo / "archive" / "refs" / "heads" / (branch + ".zip");
        fs::create_directories(zip.parent_path());
        test::write_zip(zip, entries);
        return server.url("/o/" + repo);
    }
    std::string publish_vlm() {
        return publish("ComfyUI_VLM_nodes",
                       {{ArchiveEntry::folder, "ComfyUI_VLM_nodes-main/", ""},
                        {ArchiveEntry::file, "ComfyUI_VLM_nodes-main/__init__.py",
                         test::to_crlf(patches_fixture("vlm_init.py"))},
                        {ArchiveEntry::file, "ComfyUI_VLM_nodes-main/nodes/audioldm2.py",
                         patches_fixture("audioldm2.py")}});
    }
    Result<void> install(const std::string& folder, const std::string& repo) {
        return install_extension(app, root.string(), folder, repo, "main", settings);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : app.events())
            if (e.name == "engine-stdout")
                out.push_back(e.payload.get<std::string>());
        return out;
    }
};

std::vector<std::string> run(const fs::path& cwd, std::vector<std::string> args) {
    std::vector<std::string> fields{fs::canonical(cwd).string(), "1"};
    fields.insert(fields.end(), args.begin(), args.end());
    return fields;
}

} // namespace

TEST(ExtensionInstaller, InstallsTheFirstFolderOfTheBranchArchiveThenRepatchesOnly) {
    Site s;
    test::install_recording_python(s.root, s.runs);
    const std::string repo = s.publish_vlm();
    const fs::path ext = s.custom_nodes / "ComfyUI_VLM_nodes";

    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo + "//").ok());
    const std::string address = repo + "/archive/refs/heads/main.zip";
    const std::vector<std::string> after_download{
        kBuildTools,
        kCoreDeps,
        "Applying stability patch to VLM_nodes...",
        "Installing core libraries for ComfyUI_VLM_nodes...",
        "Ensuring extra dependencies for ComfyUI_VLM_nodes...",
        "Applying stability patches to AudioLDM2 nodes..."};
    std::vector<std::string> expected{"Downloading extension ComfyUI_VLM_nodes from " + address +
                                      "..."};
    expected.insert(expected.end(), after_download.begin(), after_download.end());
    EXPECT_EQ(s.lines(), expected);
    EXPECT_EQ(read_file(ext / "__init__.py"), patches_fixture("vlm_init.installer.py"));
    EXPECT_EQ(read_file(ext / "nodes" / "audioldm2.py"), patches_fixture("audioldm2.patched.py"));
    EXPECT_FALSE(fs::exists(s.temp / "temp_extract_ComfyUI_VLM_nodes"));
    EXPECT_FALSE(fs::exists(s.temp / "ComfyUI_VLM_nodes.zip"));
    EXPECT_EQ(s.server.requests(),
              std::vector<std::string>{"/o/ComfyUI_VLM_nodes/archive/refs/heads/main.zip"});

    const std::vector<std::vector<std::string>> runs{
        run(ext, {"-m", "pip", "install", "--upgrade", "pip", "meson", "meson-python", "maturin",
                  "--prefer-binary"}),
        run(ext, {"-m", "pip", "install", "timm", "sentencepiece", "py-cpuinfo", "--prefer-binary",
                  "--only-binary", ":all:"}),
        run(ext, {"-m", "pip", "install", "llama-cpp-python", "--prefer-binary",
                  "--extra-index-url", "https://wheels.example/cpu"}),
        run(fs::current_path(), {"-m", "pip", "install", "--upgrade", "pip", "--prefer-binary"}),
        run(fs::current_path(),
            {"-m", "pip", "install", "transformers==4.46.1", "tokenizers==0.20.3", "accelerate",
             "descript-audiotools", "huggingface_hub", "safetensors", "--no-deps",
             "--prefer-binary", "--only-binary", ":all:"}),
    };
    EXPECT_EQ(test::recorded_runs(s.runs), runs);

    // Again: the folder stays (with what was added to it), nothing is fetched, and the
    // packages and patches are applied once more.
    test::write_file(ext / "kept.txt", "mine");
    test::write_file(ext / "__init__.py", test::to_crlf(patches_fixture("vlm_init.py")));
    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo).ok());
    expected.push_back(
        "Extension ComfyUI_VLM_nodes already exists. Ensuring patches are applied...");
    expected.insert(expected.end(), after_download.begin(), after_download.end());
    EXPECT_EQ(s.lines(), expected);
    EXPECT_EQ(read_file(ext / "kept.txt"), "mine");
    EXPECT_EQ(read_file(ext / "__init__.py"), patches_fixture("vlm_init.installer.py"));
    EXPECT_EQ(s.server.requests().size(), 1u);
    auto twice = runs;
    twice.insert(twice.end(), runs.begin(), runs.end());
    EXPECT_EQ(test::recorded_runs(s.runs), twice);
}

TEST(ExtensionInstaller, ParlerTtsGetsItsOwnRunsAndNodePatch) {
    Site s;
    test::install_recording_python(s.root, s.runs);
    const std::string repo = s.publish(
        "ComfyUI_ParlerTTS", {{ArchiveEntry::file, "ComfyUI_ParlerTTS-main/parler_tts_node.py",
                               patches_fixture("parler_tts_node.py")}});
    ASSERT_TRUE(s.install("ComfyUI_ParlerTTS", repo).ok());
    EXPECT_EQ(s.lines(), (std::vector<std::string>{
                             "Downloading extension ComfyUI_ParlerTTS from " + repo +
                                 "/archive/refs/heads/main.zip...",
                             kBuildTools, kCoreDeps,
                             "Configuring ParlerTTS and installing specific AI libraries...",
                             "Applying stability patches to ParlerTTS nodes...",
                             "Installing core libraries for ComfyUI_ParlerTTS...",
                             "Ensuring extra dependencies for ComfyUI_ParlerTTS..."}));
    EXPECT_EQ(read_file(s.custom_nodes / "ComfyUI_ParlerTTS" / "parler_tts_node.py"),
              patches_fixture("parler_tts_node.installer.py"));
    const auto runs = test::recorded_runs(s.runs);
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[3][5], "soundfile");
    EXPECT_EQ(runs[4][5], "--force-reinstall");
}

TEST(ExtensionInstaller, WithoutInterpreterOnlyUnpacks) {
    Site s;
    const std::string repo = s.publish_vlm();
    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo).ok());
    EXPECT_EQ(s.lines().size(), 1u);
    EXPECT_EQ(read_file(s.custom_nodes / "ComfyUI_VLM_nodes" / "__init__.py"),
              test::to_crlf(patches_fixture("vlm_init.py")));
}

TEST(ExtensionInstaller, FailuresOfTheDownloadAndUnpackStep) {
    struct Case {
        std::vector<ArchiveEntry> entries; // empty: nothing published
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {{{ArchiveEntry::file, "README.md", "no folder here"}},
              "Installation failed: Could not find extracted folder in ZIP"},
             {{{ArchiveEntry::file, "pack-main/ok.py", ""},
               {ArchiveEntry::file, "../evil.py", "x"}},
              "Installation failed: Refused archive entry outside the extraction folder: "
              "../evil.py"},
             {{}, "Installation failed: The requested URL returned error: 404"},
         }) {
        Site s;
        test::install_recording_python(s.root, s.runs);
        const std::string repo =
            c.entries.empty() ? s.server.url("/o/Missing") : s.publish("Pack", c.entries);
        const auto installed = s.install("Pack", repo);
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_FALSE(fs::exists(s.custom_nodes / "Pack"));
        EXPECT_FALSE(fs::exists(s.temp / "evil.py"));
        EXPECT_FALSE(fs::exists(s.runs));
        EXPECT_EQ(s.lines().size(), 1u);
    }
}

TEST(ExtensionInstaller, RefusedNamesAndAddressesTouchNothing) {
    Site s;
    for (const char* folder : {"..", ".", "", "a\\b", "a/b", "C:x"}) {
        const auto installed = s.install(folder, s.server.url("/o/x"));
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), std::string("Invalid extension folder name: ") + folder);
        EXPECT_FALSE(fs::exists(s.root));
        EXPECT_TRUE(s.app.events().empty());
    }
    for (const char* repo : {"file:///etc", "ftp://h/x", "github.com/o/r", "-o/tmp/x"}) {
        const auto installed = s.install("Pack", repo);
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(),
                  std::string("The repository address must be an http or https URL: ") + repo);
        EXPECT_TRUE(s.server.requests().empty());
        EXPECT_TRUE(s.app.events().empty());
    }
}

TEST(ExtensionInstaller, CommandUsesTheStoredRootAndFollowsRedirects) {
    Site s;
    EngineManager state;
    const auto unset = install_custom_node(s.app, state, s.server.url("/o/x"), "Pack", s.settings);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "ComfyUI path not set");
    EXPECT_TRUE(s.app.events().empty());

    test::install_recording_python(s.root, s.runs);
    s.publish("ComfyUI-VideoHelperSuite",
              {{ArchiveEntry::file, "ComfyUI-VideoHelperSuite-main/__init__.py", ""}});
    update_comfyui_path(state, s.root.string());
    const auto done =
        install_custom_node(s.app, state, s.server.url("/redirect/o/ComfyUI-VideoHelperSuite"),
                            "ComfyUI-VideoHelperSuite", s.settings);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done,
              "Successfully installed ComfyUI-VideoHelperSuite into custom_nodes. Please restart "
              "ComfyUI.");
    EXPECT_TRUE(fs::exists(s.custom_nodes / "ComfyUI-VideoHelperSuite" / "__init__.py"));
    const auto runs = test::recorded_runs(s.runs);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[3][5], "opencv-python-headless");
    EXPECT_EQ(s.lines().back(), "Installing dependencies for VideoHelperSuite...");
}

TEST(ExtensionInstaller, InstalledCheck) {
    Site s;
    EngineManager state;
    ::setenv("E2E_MOCK", "true", 1);
    EXPECT_TRUE(check_extension_installed(state, "Anything"));
    ::setenv("E2E_MOCK", "True", 1);
    EXPECT_FALSE(check_extension_installed(state, "Anything"));
    ::unsetenv("E2E_MOCK");

    update_comfyui_path(state, s.root.string());
    fs::create_directories(s.custom_nodes / "Pack");
    test::write_file(s.custom_nodes / "file-node", "");
    EXPECT_TRUE(check_extension_installed(state, "Pack"));
    EXPECT_TRUE(check_extension_installed(state, "file-node"));
    EXPECT_FALSE(check_extension_installed(state, "Other"));
    EXPECT_FALSE(check_extension_installed(state, "../custom_nodes"));
}
