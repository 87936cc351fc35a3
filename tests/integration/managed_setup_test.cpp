#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/engine_manager.hpp"
#include "engine/managed_setup.hpp"
#include "platform/known_folders.hpp"
#include "support/archive_writer.hpp"
#include "support/file_server.hpp"
#include "support/recording_app.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
using test::read_file;

namespace fs = std::filesystem;

namespace {

constexpr const char* kAsset = "ComfyUI_windows_portable_cpu.7z";
constexpr const char* kBuildTools = "Installing build tools and dependencies...";
constexpr const char* kCoreDeps = "Installing core dependencies for ComfyUI_VLM_nodes...";

const std::vector<std::pair<std::string, std::string>> kRepos{
    {"ComfyUI_VLM_nodes", "main"},
    {"ComfyUI_ParlerTTS", "main"},
    {"ComfyUI-AnimateDiff-Evolved", "main"},
    {"ComfyUI-VideoHelperSuite", "main"},
    {"ComfyUI-Flowty-TripoSR", "master"}};

// The application data folder under an XDG_DATA_HOME of the test's own, a site that serves
// the release and the five extensions, and a recording portable interpreter.
struct Managed {
    test::ScratchFolder dir;
    fs::path runs = dir.path / "runs.log";
    test::FileServer server{(fs::create_directories(dir.path / "site"), dir.path / "site"),
                            dir.path / "requests.log", test::real_python()};
    fs::path data;
    fs::path managed;
    fs::path portable;
    std::unique_ptr<test::RecordingApp> app;
    EngineManager state;
    ManagedSetupOptions options;

    Managed() {
        ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
        data = *platform::app_data_dir("com.tarvel.ombrevia");
        managed = data / "managed_comfyui";
        portable = managed / "ComfyUI_windows_portable";
        app = std::make_unique<test::RecordingApp>(data);
        fs::create_directories(dir.path / "tmp");
        options.addresses.release_download = server.url("/releases/latest/download/");
        options.addresses.vlm_nodes_repo = server.url("/o/ComfyUI_VLM_nodes");
        options.addresses.parler_tts_repo = server.url("/o/ComfyUI_ParlerTTS");
        options.addresses.animatediff_repo = server.url("/o/ComfyUI-AnimateDiff-Evolved");
        options.addresses.video_helper_repo = server.url("/o/ComfyUI-VideoHelperSuite");
        options.addresses.triposr_repo = server.url("/o/ComfyUI-Flowty-TripoSR");
        options.addresses.cpu_wheel_index = "https://wheels.example/cpu";
        options.installer = {"https://wheels.example/cpu", dir.path / "tmp"};
        options.hardware_info = [] {
            return Result<GpuInfo>(GpuInfo{"Other/CPU", "ComfyUI_windows_portable_cpu.7z"});
        };
    }
    ~Managed() { ::unsetenv("XDG_DATA_HOME"); }

    void publish_extensions(std::size_t count = kRepos.size()) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto& [repo, branch] = kRepos[i];
            const fs::path zip =
                server.folder() / "o" / repo / "archive" / "refs" / "heads" / (branch + ".zip");
            fs::create_directories(zip.parent_path());
            test::write_zip(zip, {{ArchiveEntry::file, repo + "-" + branch + "/README.md", repo}});
        }
    }
    // A portable release as 7-Zip makes it, with the interpreter inside.
    void publish_release() {
        const fs::path src = dir.path / "release";
        test::install_recording_python(src / "ComfyUI_windows_portable", runs);
        test::write_file(src / "ComfyUI_windows_portable" / "ComfyUI" / "main.py", "print()\n");
        const fs::path archive = server.folder() / "releases" / "latest" / "download" / kAsset;
        fs::create_directories(archive.parent_path());
        platform::SpawnRequest request;
        request.program = "7zz";
        request.args = {"a", "-bso0", "-bsp0", archive.string(), "ComfyUI_windows_portable"};
        request.working_dir = src;
        auto made = platform::run_captured(request);
        ASSERT_TRUE(made && made->wait_status == 0) << (made ? made->err : made.error());
    }
    Result<std::string> setup() { return ensure_managed_comfyui(*app, state, options); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : app->events())
            out.push_back(e.payload.get<std::string>());
        return out;
    }
    std::optional<std::string> stored() {
        std::lock_guard lock(state.comfyui_path->mutex);
        return state.comfyui_path->value;
    }
    std::vector<std::string> release_requests() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.starts_with("/releases/"))
                out.push_back(r);
        return out;
    }
};

std::vector<std::string> fresh_extension_lines(const Managed& m, std::size_t count) {
    std::vector<std::string> lines;
    const char* folders[] = {"ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS",
                             "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite",
                             "ComfyUI-TripoSR"};
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [repo, branch] = kRepos[i];
        const std::string folder = folders[i];
        lines.push_back("Downloading extension " + folder + " from " +
                        m.server.url("/o/" + repo + "/archive/refs/heads/" + branch + ".zip") +
                        "...");
        lines.push_back(kBuildTools);
        lines.push_back(kCoreDeps);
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

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST(ManagedSetup, FirstSetupDownloadsExtractsInstallsAndMarksThenBypasses) {
    Managed m;
    m.publish_release();
    m.publish_extensions();
    const auto answer = m.setup();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, m.portable.string());
    EXPECT_EQ(m.stored(), m.portable.string());
    EXPECT_EQ(read_file(m.portable / "managed_setup_completed.txt"), "1");
    EXPECT_TRUE(fs::exists(m.managed / kAsset));
    EXPECT_EQ(m.lines(),
              concat(concat({"Starting automated ComfyUI setup...",
                             "Managed ComfyUI not found. Downloading...",
                             "Downloading Managed ComfyUI (ComfyUI_windows_portable_cpu.7z) to " +
                                 m.managed.string() + "...",
                             "Extracting Managed ComfyUI (this may take a minute)...",
                             "Extraction complete.", "Initializing managed extensions..."},
                            fresh_extension_lines(m, 5)),
                     {"Managed ComfyUI setup successful!"}));
    for (const char* folder :
         {"ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS", "ComfyUI-AnimateDiff-Evolved",
          "ComfyUI-VideoHelperSuite", "ComfyUI-TripoSR"})
        EXPECT_TRUE(fs::exists(m.portable / "ComfyUI" / "custom_nodes" / folder / "README.md"));
    // The unpacked interpreter ran the package installs: 3 per extension, 2 more for VLM and
    // ParlerTTS each, 2 more for ParlerTTS, 1 each for VideoHelperSuite and TripoSR.
    EXPECT_EQ(test::recorded_runs(m.runs).size(), 3u * 5 + 2 * 2 + 2 + 2);

    // Another root chosen meanwhile is replaced by the managed one.
    update_comfyui_path(m.state, "/somewhere/else");
    const auto before = m.app->events().size();
    const auto again = m.setup();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, m.portable.string());
    EXPECT_EQ(m.stored(), m.portable.string());
    const auto lines = m.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              std::vector<std::string>{"Managed ComfyUI setup already complete (Bypassed)."});
    EXPECT_EQ(m.release_requests().size(), 1u);
}

TEST(ManagedSetup, ArchiveFromAnEarlierAttemptIsUsedWithoutDownload) {
    Managed m;
    m.publish_release();
    m.publish_extensions();
    fs::create_directories(m.managed);
    fs::copy_file(m.server.folder() / "releases" / "latest" / "download" / kAsset,
                  m.managed / kAsset);
    ASSERT_TRUE(m.setup().ok());
    EXPECT_TRUE(m.release_requests().empty());
    const auto lines = m.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Extracting Managed ComfyUI (this may take a minute)...");
}

TEST(ManagedSetup, DamagedArchiveFailsExtractionEveryTime) {
    Managed m;
    m.publish_extensions();
    test::write_file(m.managed / kAsset, "7z\xbc\xaf\x27\x1c damaged");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto answer = m.setup();
        ASSERT_FALSE(answer.ok());
        EXPECT_TRUE(answer.error().starts_with("Extraction failed: ")) << answer.error();
        EXPECT_GT(answer.error().size(), std::string("Extraction failed: ").size());
    }
    EXPECT_EQ(m.lines(),
              (std::vector<std::string>{"Starting automated ComfyUI setup...",
                                        "Extracting Managed ComfyUI (this may take a minute)...",
                                        "Starting automated ComfyUI setup...",
                                        "Extracting Managed ComfyUI (this may take a minute)..."}));
    EXPECT_FALSE(m.stored());
    EXPECT_TRUE(m.server.requests().empty());
}

TEST(ManagedSetup, FailedDownloadLeavesNoArchive) {
    Managed m;
    const auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Download failed: The requested URL returned error: 404");
    EXPECT_TRUE(fs::is_empty(m.managed));
    EXPECT_FALSE(m.stored());
}

TEST(ManagedSetup, FailingThirdExtensionKeepsTheFirstTwoAndWritesNoMarker) {
    Managed m;
    m.publish_release();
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
    EXPECT_EQ(m.lines().back(), "Downloading extension ComfyUI-AnimateDiff-Evolved from " +
                                    m.server.url("/o/ComfyUI-AnimateDiff-Evolved/archive/refs/"
                                                 "heads/main.zip") +
                                    "...");

    // The portable folder is usable all the same.
    EXPECT_TRUE(check_managed_comfyui(*m.app, m.state));
    EXPECT_EQ(m.stored(), m.portable.string());

    // The next setup neither downloads nor extracts: it installs again and marks.
    m.publish_extensions();
    const auto before = m.app->events().size();
    ASSERT_TRUE(m.setup().ok());
    const auto lines = m.lines();
    const std::vector<std::string> rerun(lines.begin() + static_cast<long>(before), lines.end());
    ASSERT_GE(rerun.size(), 3u);
    EXPECT_EQ(rerun[0], "Starting automated ComfyUI setup...");
    EXPECT_EQ(rerun[1], "Initializing managed extensions...");
    EXPECT_EQ(rerun[2],
              "Extension ComfyUI_VLM_nodes already exists. Ensuring patches are applied...");
    EXPECT_EQ(rerun.back(), "Managed ComfyUI setup successful!");
    EXPECT_EQ(read_file(m.portable / "managed_setup_completed.txt"), "1");
    EXPECT_EQ(m.release_requests().size(), 1u);
}

TEST(ManagedSetup, FailuresBeforeAnyWork) {
    Managed m;
    m.options.hardware_info = [] { return Result<GpuInfo>(Err{"no adapter query"}); };
    auto answer = m.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no adapter query");

    test::RecordingApp no_data;
    answer = ensure_managed_comfyui(no_data, m.state, m.options);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "no application data folder in this test");
    EXPECT_TRUE(no_data.events().empty());

    // The managed folder cannot be made: a file stands in its way.
    Managed blocked;
    test::write_file(blocked.managed, "");
    answer = blocked.setup();
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().ends_with(")")) << answer.error();
    EXPECT_TRUE(blocked.lines().empty());
}

TEST(ManagedSetup, CheckAdoptsAUsablePortableFolder) {
    Managed m;
    // A stored root without interpreter and no managed copy: false, the root stays.
    update_comfyui_path(m.state, (m.dir.path / "empty").string());
    EXPECT_FALSE(check_managed_comfyui(*m.app, m.state));
    EXPECT_EQ(m.stored(), (m.dir.path / "empty").string());

    // A usable stored root: true, unchanged, even with a managed copy present.
    test::install_python(m.dir.path / "mine");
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

    test::RecordingApp no_data;
    EngineManager none;
    EXPECT_FALSE(check_managed_comfyui(no_data, none));
}
