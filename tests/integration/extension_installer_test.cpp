/*
 * Tests extension installs (install_extension, install_custom_node, check_extension_installed)
 * against a local FileServer that serves zip archives. A recording interpreter at the root logs
 * each package run instead of running it. Site sets up a scratch tree for one case: engine root,
 * custom_nodes, temp folder, runs log, server, settings, RecordingApp and RootLocks. Its publish
 * puts an archive where the installer fetches it for kCommit, and its install calls
 * install_extension with the root's lock held. Cases compare engine-stdout lines, recorded runs,
 * patched file contents against fixtures, the server's request log and what remains in the
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <optional>
#include <thread>

#include "config/pinned_packages.hpp"
#include "engine/setup/extension_installer.hpp"
#include "engine/state/engine_manager.hpp"
#include "engine/state/root_locks.hpp"
#include "support/archive_writer.hpp"
#include "support/file_server.hpp"
#include "support/fixture_digest.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using test::ArchiveEntry;
using test::read_file;

namespace fs = std::filesystem;

namespace {

// Reads one file of the patches fixture folder, such as a pack file before or after its patch.
std::string patches_fixture(const std::string& name) {
    return read_file(test::fixture("patches/" + name));
}

constexpr const char* kBuildTools = "Installing build tools and dependencies...";
constexpr const char* kCoreDeps = "Installing core dependencies for ComfyUI_VLM_nodes...";
constexpr const char* kMusicLibraries =
    "Installing the music nodes' libraries for ComfyUI_VLM_nodes...";
// The commit the tests' archives stand for.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
// The single top folder of each VLM archive, the repository name joined to kCommit by a dash. The
// digests are computed beneath it.
const std::string kVlmTop = std::string("ComfyUI_VLM_nodes-") + kCommit;

// Members are initialized in declaration order: dir comes first, because root, custom_nodes, temp,
// runs and the server are all derived from dir.path.
struct Site {
    test::ScratchFolder dir;
    fs::path root = dir.path / "root";
    fs::path custom_nodes = root / "ComfyUI" / "custom_nodes";
    fs::path temp = dir.path / "tmp";
    fs::path runs = dir.path / "runs.log";
    // The comma expression creates the site folder before the server is built on it.
    test::FileServer server{(fs::create_directories(dir.path / "site"), dir.path / "site"),
                            dir.path / "requests.log", test::real_python()};
    // The extensions list starts empty; pin_vlm or a case fills it when install_custom_node needs
    // a pin.
    InstallerSettings settings{"https://wheels.example/cpu", temp, {}};
    test::RecordingApp app;
    // Each install holds this root's lock through locks.hold(root).
    RootLocks locks;

    // The temporary folder must exist for the fs::is_empty checks that follow installs.
    Site() { fs::create_directories(temp); }

    // The archive of repository o/{repo} at the commit, where the installer asks for it.
    std::string publish(const std::string& repo, const std::vector<ArchiveEntry>& entries) {
        // The zip goes to o/{repo}/archive/{kCommit}.zip under the served folder. The returned
        // address is the repository's, to which the installer adds the archive path, as the
        // Downloading lines show.
        const fs::path zip =
            server.folder() / "o" / repo / "archive" / (kCommit + std::string(".zip"));
        fs::create_directories(zip.parent_path());
        test::write_zip(zip, entries);
        return server.url("/o/" + repo);
    }
    std::string publish_vlm() { return publish("ComfyUI_VLM_nodes", vlm_pack()); }
    // The engine at this root with the recording interpreter and the pack published and pinned,
    // as the install command finds them.
    std::string pin_vlm(EngineManager& state) {
        // Sets the stored engine path, installs the recording interpreter, publishes the pack, and
        // pins it with the digest of vlm_pack taken under kVlmTop.
        update_comfyui_path(state, root.string());
        test::install_recording_python(root, runs);
        const std::string repo = publish_vlm();
        settings.extensions = {
            {"ComfyUI_VLM_nodes", repo, kCommit, test::fixture_digest(vlm_pack(), kVlmTop)}};
        return repo;
    }
    // An explicit folder entry, then the two files the installer patches. The __init__.py has CRLF
    // line ends.
    static std::vector<ArchiveEntry> vlm_pack() {
        return {
            {ArchiveEntry::folder, kVlmTop + "/", ""},
            {ArchiveEntry::file, kVlmTop + "/__init__.py",
             test::to_crlf(patches_fixture("vlm_init.py"))},
            {ArchiveEntry::file, kVlmTop + "/nodes/audioldm2.py", patches_fixture("audioldm2.py")}};
    }
    Result<void> install(const std::string& folder, const std::string& repo,
                         const std::optional<std::string>& digest = std::nullopt) {
        // Uses the Site's own settings; the overload below lets a case pass others, such as
        // settings read from the environment.
        return install(folder, repo, settings, digest);
    }
    Result<void> install(const std::string& folder, const std::string& repo,
                         const InstallerSettings& with,
                         const std::optional<std::string>& digest = std::nullopt) {
        // The request is the folder, the repository, kCommit and the optional digest. With no
        // digest, no content check is asked for.
        return install_extension(app, locks.hold(root), {folder, repo, kCommit, digest}, with);
    }
    // The engine-stdout payloads of the Site's app, in the order they were emitted.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : app.events())
            if (e.name == "engine-stdout")
                out.push_back(e.payload.get<std::string>());
        return out;
    }
};

// The VLM pack with many more files, so that a folder unpacked only in part shows.
std::vector<ArchiveEntry> large_vlm_pack(int extra_files) {
    // Unlike vlm_pack there is no folder entry. Each extra file holds 4096 copies of one letter,
    // cycling a to z, so file_27 is all 'b'.
    std::vector<ArchiveEntry> entries{
        {ArchiveEntry::file, kVlmTop + "/__init__.py",
         test::to_crlf(patches_fixture("vlm_init.py"))},
        {ArchiveEntry::file, kVlmTop + "/nodes/audioldm2.py", patches_fixture("audioldm2.py")}};
    for (int i = 0; i < extra_files; ++i)
        entries.push_back({ArchiveEntry::file, kVlmTop + "/part/file_" + std::to_string(i) + ".py",
                           std::string(4096, static_cast<char>('a' + i % 26))});
    return entries;
}

// The files of the pack that are missing or differ from what a whole install leaves: the two
// patched once, the others as they came.
std::vector<std::string> wrong_vlm_files(const fs::path& ext, int extra_files) {
    // The expected content is the installer-patched form of the two patched files, and the content
    // as written for the extra files. A name is listed when its read differs, which also covers a
    // file that was never unpacked.
    std::vector<std::pair<std::string, std::string>> expected{
        {"__init__.py", patches_fixture("vlm_init.installer.py")},
        {"nodes/audioldm2.py", patches_fixture("audioldm2.patched.py")}};
    for (int i = 0; i < extra_files; ++i)
        expected.push_back({"part/file_" + std::to_string(i) + ".py",
                            std::string(4096, static_cast<char>('a' + i % 26))});
    std::vector<std::string> wrong;
    for (const auto& [name, content] : expected)
        if (read_file(ext / name) != content)
            wrong.push_back(name);
    return wrong;
}

// Counts the lines that begin with prefix.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// Like Site::lines, but for any RecordingApp, such as the one each round of the concurrent case
// makes.
std::vector<std::string> stdout_lines(const test::RecordingApp& app) {
    std::vector<std::string> out;
    for (const auto& e : app.events())
        if (e.name == "engine-stdout")
            out.push_back(e.payload.get<std::string>());
    return out;
}

// An interpreter that records, per run, the temporary folder it was given, that folder's
// mode and what lies beside it.
fs::path install_temp_recording_python(const fs::path& root, const fs::path& log) {
    // Each run appends three tab-separated fields: TMPDIR (or "unset"), its octal mode, and the
    // names beside it as ls lists them, joined by spaces. A run whose TMPDIR is not a folder
    // records "-" for the last two.
    const fs::path exe = root / "python_embeded" / "python.exe";
    test::write_file(exe,
                     "#!/bin/sh\n"
                     "t=\"${TMPDIR-unset}\"; mode=-; beside=-\n"
                     "if [ -d \"$t\" ]; then mode=$(stat -c %a \"$t\"); "
                     "beside=$(ls -A \"$t/..\" | tr '\\n' ' '); fi\n"
                     "printf '%s\\t%s\\t%s\\n' \"$t\" \"$mode\" \"$beside\" >> " +
                         test::sh_quoted(log.string()) + "\n",
                     true);
    return exe;
}

std::vector<std::string> run(const fs::path& cwd, std::vector<std::string> args) {
    // One run as recorded_runs returns it: the canonical working folder, a "1" field, then the
    // arguments. Canonical, so symlinked temporary paths still compare equal.
    std::vector<std::string> fields{fs::canonical(cwd).string(), "1"};
    fields.insert(fields.end(), args.begin(), args.end());
    return fields;
}

// What the music nodes import and the engine's own requirements leave out, installed in the
// pack's folder with their dependencies.
std::vector<std::string> music_libraries_run(const fs::path& ext) {
    // The run is made in the pack's folder with the pinned diffusers requirement and soundfile,
    // preferring binaries.
    return run(ext,
               {"-m", "pip", "install", requirement(kDiffusers), "soundfile", "--prefer-binary"});
}

} // namespace

// Covers the first install and then a second install over the existing folder.
TEST(ExtensionInstaller, InstallsThePinnedCommitWhoseContentMatchesThenRepatchesOnly) {
    Site s;
    test::install_recording_python(s.root, s.runs);
    const std::string repo = s.publish_vlm();
    const fs::path ext = s.custom_nodes / "ComfyUI_VLM_nodes";

    // The address carries two trailing slashes. The Downloading line and the request log show the
    // archive fetched at the address without them.
    const auto installed = s.install("ComfyUI_VLM_nodes", repo + "//",
                                     test::fixture_digest(Site::vlm_pack(), kVlmTop));
    ASSERT_TRUE(installed.ok()) << installed.error();
    const std::string address = repo + "/archive/" + kCommit + ".zip";
    const std::vector<std::string> after_download{
        kBuildTools,
        kCoreDeps,
        kMusicLibraries,
        "Applying stability patch to VLM_nodes...",
        "Installing core libraries for ComfyUI_VLM_nodes...",
        "Ensuring extra dependencies for ComfyUI_VLM_nodes...",
        "Applying stability patches to AudioLDM2 nodes..."};
    std::vector<std::string> expected{"Installing ComfyUI_VLM_nodes at 0123456...",
                                      "Downloading extension ComfyUI_VLM_nodes from " + address +
                                          "..."};
    expected.insert(expected.end(), after_download.begin(), after_download.end());
    EXPECT_EQ(s.lines(), expected);
    EXPECT_EQ(read_file(ext / "__init__.py"), patches_fixture("vlm_init.installer.py"));
    EXPECT_EQ(read_file(ext / "nodes" / "audioldm2.py"), patches_fixture("audioldm2.patched.py"));
    // Neither the unpacked tree nor the archive is left in the temporary folder.
    EXPECT_FALSE(fs::exists(s.temp / "temp_extract_ComfyUI_VLM_nodes"));
    EXPECT_FALSE(fs::exists(s.temp / "ComfyUI_VLM_nodes.zip"));
    EXPECT_EQ(s.server.requests(), std::vector<std::string>{"/o/ComfyUI_VLM_nodes/archive/" +
                                                            std::string(kCommit) + ".zip"});

    // The first four runs are made in the pack's folder. The last two are made in the process's
    // working folder.
    const std::vector<std::vector<std::string>> runs{
        run(ext, {"-m", "pip", "install", "--upgrade", "pip", "meson", "meson-python", "maturin",
                  "--prefer-binary"}),
        run(ext, {"-m", "pip", "install", "timm", "sentencepiece", "py-cpuinfo", "--prefer-binary",
                  "--only-binary", ":all:"}),
        run(ext, {"-m", "pip", "install", "llama-cpp-python", "--prefer-binary",
                  "--extra-index-url", "https://wheels.example/cpu"}),
        music_libraries_run(ext),
        run(fs::current_path(), {"-m", "pip", "install", "--upgrade", "pip", "--prefer-binary"}),
        run(fs::current_path(),
            {"-m", "pip", "install", requirement(kTransformers), requirement(kTokenizers),
             "accelerate", "descript-audiotools", "huggingface_hub", "safetensors", "--no-deps",
             "--prefer-binary", "--only-binary", ":all:"}),
    };
    EXPECT_EQ(test::recorded_runs(s.runs), runs);

    // Again: the folder stays (with what was added to it), nothing is fetched, and the
    // packages and patches are applied once more.
    test::write_file(ext / "kept.txt", "mine");
    // __init__.py is put back unpatched, so the second install's patch step shows in its content.
    test::write_file(ext / "__init__.py", test::to_crlf(patches_fixture("vlm_init.py")));
    // No digest is given this time; the folder exists, so nothing is fetched or checked.
    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo).ok());
    expected.push_back(
        "Extension ComfyUI_VLM_nodes already exists. Ensuring patches are applied...");
    expected.insert(expected.end(), after_download.begin(), after_download.end());
    EXPECT_EQ(s.lines(), expected);
    EXPECT_EQ(read_file(ext / "kept.txt"), "mine");
    EXPECT_EQ(read_file(ext / "__init__.py"), patches_fixture("vlm_init.installer.py"));
    EXPECT_EQ(s.server.requests().size(), 1u);
    // The second install repeats all six runs, so the log holds the list twice.
    auto twice = runs;
    twice.insert(twice.end(), runs.begin(), runs.end());
    EXPECT_EQ(test::recorded_runs(s.runs), twice);
}

// The music screen's one-click install on an engine of the user's own without the voice
// extension, whose runs would bring the pipeline's package too: the music pack's own runs
// install what its nodes import, the pipeline's package at its pinned version among them.
TEST(ExtensionInstaller, AMusicOnlyInstallBringsWhatTheMusicNodesImport) {
    // Goes through install_custom_node with the pack pinned, as the page's command does.
    Site s;
    EngineManager state;
    const std::string repo = s.pin_vlm(state);
    const auto done = install_custom_node(s.app, state, repo, "ComfyUI_VLM_nodes", s.settings);
    ASSERT_TRUE(done.ok()) << done.error();

    std::vector<std::string> extensions;
    // After the install, the pack's is the only folder in custom_nodes.
    for (const auto& entry : fs::directory_iterator(s.custom_nodes))
        extensions.push_back(entry.path().filename().string());
    EXPECT_EQ(extensions, std::vector<std::string>{"ComfyUI_VLM_nodes"});
    std::vector<std::vector<std::string>> with_diffusers;
    // Exactly one run names the pinned diffusers requirement, and it is the music libraries run in
    // the pack's folder.
    for (const auto& r : test::recorded_runs(s.runs))
        if (std::ranges::find(r, requirement(kDiffusers)) != r.end())
            with_diffusers.push_back(r);
    EXPECT_EQ(with_diffusers, std::vector<std::vector<std::string>>{
                                  music_libraries_run(s.custom_nodes / "ComfyUI_VLM_nodes")});
    EXPECT_EQ(count_of(s.lines(), kMusicLibraries), 1u);
}

// ParlerTTS takes its own path: a configuration step, its own node patch, and seven runs in all.
TEST(ExtensionInstaller, ParlerTtsGetsItsOwnRunsAndNodePatch) {
    Site s;
    test::install_recording_python(s.root, s.runs);
    const std::string repo = s.publish(
        "ComfyUI_ParlerTTS", {{ArchiveEntry::file, "ComfyUI_ParlerTTS-1/parler_tts_node.py",
                               patches_fixture("parler_tts_node.py")}});
    ASSERT_TRUE(s.install("ComfyUI_ParlerTTS", repo).ok());
    EXPECT_EQ(s.lines(), (std::vector<std::string>{
                             "Installing ComfyUI_ParlerTTS at 0123456...",
                             "Downloading extension ComfyUI_ParlerTTS from " + repo + "/archive/" +
                                 kCommit + ".zip...",
                             kBuildTools, kCoreDeps,
                             "Configuring ParlerTTS and installing specific AI libraries...",
                             "Applying stability patches to ParlerTTS nodes...",
                             "Installing core libraries for ComfyUI_ParlerTTS...",
                             "Ensuring extra dependencies for ComfyUI_ParlerTTS..."}));
    EXPECT_EQ(read_file(s.custom_nodes / "ComfyUI_ParlerTTS" / "parler_tts_node.py"),
              patches_fixture("parler_tts_node.installer.py"));
    const auto runs = test::recorded_runs(s.runs);
    ASSERT_EQ(runs.size(), 7u);
    // Index 5 is the first argument after "-m pip install", given the cwd and "1" fields in front.
    // Here run 3 begins with soundfile and run 4 with --force-reinstall.
    EXPECT_EQ(runs[3][5], "soundfile");
    EXPECT_EQ(runs[4][5], "--force-reinstall");
}

// With no interpreter at the root, only the Installing and Downloading lines appear. The file
// stays unpatched, with its CRLF line ends.
TEST(ExtensionInstaller, WithoutInterpreterOnlyUnpacks) {
    Site s;
    const std::string repo = s.publish_vlm();
    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo).ok());
    EXPECT_EQ(s.lines().size(), 2u);
    EXPECT_EQ(read_file(s.custom_nodes / "ComfyUI_VLM_nodes" / "__init__.py"),
              test::to_crlf(patches_fixture("vlm_init.py")));
}

TEST(ExtensionInstaller, FailuresOfTheDownloadAndUnpackStep) {
    struct Case {
        std::vector<ArchiveEntry> entries; // empty: nothing published
        std::string error;
    };
    // Three cases: an archive without a top folder, an entry that climbs out of the extraction
    // folder, and a repository with nothing published, which the server answers with 404.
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
        // An empty entry list means nothing is published, so the archive request fails.
        const std::string repo =
            c.entries.empty() ? s.server.url("/o/Missing") : s.publish("Pack", c.entries);
        const auto installed = s.install("Pack", repo);
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), c.error);
        // Every failure leaves no pack folder, lets no entry escape into temp, makes no package
        // run, and prints only the first two lines.
        EXPECT_FALSE(fs::exists(s.custom_nodes / "Pack"));
        EXPECT_FALSE(fs::exists(s.temp / "evil.py"));
        EXPECT_FALSE(fs::exists(s.runs));
        EXPECT_EQ(s.lines().size(), 2u);
    }
}

TEST(ExtensionInstaller, RefusedNamesAndAddressesTouchNothing) {
    Site s;
    // Names that are empty, dot names, names with either separator, and a name with a drive-like
    // colon are refused.
    for (const char* folder : {"..", ".", "", "a\\b", "a/b", "C:x"}) {
        const auto installed = s.install(folder, s.server.url("/o/x"));
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(), std::string("Invalid extension folder name: ") + folder);
        // The refusal comes before anything is done: the root is never created and nothing is
        // emitted.
        EXPECT_FALSE(fs::exists(s.root));
        EXPECT_TRUE(s.app.events().empty());
    }
    // Only http and https addresses pass. A bare host path or a dash-led argument is refused
    // before any request is made.
    for (const char* repo : {"file:///etc", "ftp://h/x", "github.com/o/r", "-o/tmp/x"}) {
        const auto installed = s.install("Pack", repo);
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.error(),
                  std::string("The repository address must be an http or https URL: ") + repo);
        EXPECT_FALSE(fs::exists(s.root)) << repo;
        EXPECT_TRUE(s.server.requests().empty());
        EXPECT_TRUE(s.app.events().empty());
    }
}

TEST(ExtensionInstaller, CommandUsesTheStoredRootAndFollowsRedirects) {
    Site s;
    EngineManager state;
    // With no stored engine path, the command fails before emitting anything.
    const auto unset = install_custom_node(s.app, state, s.server.url("/o/x"), "Pack", s.settings);
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "ComfyUI path not set");
    EXPECT_TRUE(s.app.events().empty());

    test::install_recording_python(s.root, s.runs);
    s.publish("ComfyUI-VideoHelperSuite",
              {{ArchiveEntry::file, "ComfyUI-VideoHelperSuite-1/__init__.py", ""}});
    update_comfyui_path(state, s.root.string());
    // The pin names the redirecting address itself, so the repository check passes and the
    // download has to follow the redirect.
    const std::string repo = s.server.url("/redirect/o/ComfyUI-VideoHelperSuite");
    s.settings.extensions = {{"ComfyUI-VideoHelperSuite", repo, kCommit, std::nullopt}};
    const auto done =
        install_custom_node(s.app, state, repo, "ComfyUI-VideoHelperSuite", s.settings);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(*done,
              "Successfully installed ComfyUI-VideoHelperSuite into custom_nodes. Please restart "
              "ComfyUI.");
    EXPECT_TRUE(fs::exists(s.custom_nodes / "ComfyUI-VideoHelperSuite" / "__init__.py"));
    const auto runs = test::recorded_runs(s.runs);
    // The pack gets four runs. The fourth installs opencv-python-headless, and its line is the
    // last one printed.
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
    // A plain file counts as installed as much as a folder does.
    fs::create_directories(s.custom_nodes / "Pack");
    test::write_file(s.custom_nodes / "file-node", "");
    EXPECT_TRUE(check_extension_installed(state, "Pack"));
    EXPECT_TRUE(check_extension_installed(state, "file-node"));
    EXPECT_FALSE(check_extension_installed(state, "Other"));
    // A name that climbs out is refused, even though root/ComfyUI/custom_nodes/../custom_nodes is
    // an existing folder.
    EXPECT_FALSE(check_extension_installed(state, "../custom_nodes"));
}

// Both callers answer success and the folder is whole: the second waited for the first and
// then found the folder in place, so it only ensured the packages and patches.
TEST(ExtensionInstaller, TwoInstallsOfOneFolderAtOnceBothEndWithTheWholeFolder) {
    constexpr int kExtraFiles = 60;
    constexpr int kRounds = 5;
    Site s;
    test::install_recording_python(s.root, s.runs);
    // The pack is large, so a second caller that found a half-unpacked folder would show wrong
    // files.
    const std::string repo = s.publish("ComfyUI_VLM_nodes", large_vlm_pack(kExtraFiles));
    s.settings.extensions = {{"ComfyUI_VLM_nodes", repo, kCommit,
                              test::fixture_digest(large_vlm_pack(kExtraFiles), kVlmTop)}};
    const fs::path ext = s.custom_nodes / "ComfyUI_VLM_nodes";
    EngineManager state;
    update_comfyui_path(state, s.root.string());
    for (int round = 0; round < kRounds; ++round) {
        // Each round starts with no pack folder and no runs log.
        fs::remove_all(ext);
        fs::remove(s.runs);
        test::RecordingApp app;
        // The latch releases both callers together, so their installs overlap.
        std::latch go(2);
        std::optional<Result<std::string>> answers[2];
        std::vector<std::thread> callers;
        // Each caller writes only its own answer slot; both slots are read after the joins.
        for (auto& answer : answers)
            callers.emplace_back([&] {
                go.arrive_and_wait();
                answer.emplace(
                    install_custom_node(app, state, repo, "ComfyUI_VLM_nodes", s.settings));
            });
        for (auto& caller : callers)
            caller.join();
        for (const auto& answer : answers) {
            ASSERT_TRUE(answer->ok()) << answer->error();
            EXPECT_EQ(**answer, "Successfully installed ComfyUI_VLM_nodes into custom_nodes. "
                                "Please restart ComfyUI.");
        }
        EXPECT_EQ(wrong_vlm_files(ext, kExtraFiles), std::vector<std::string>{}) << round;
        const auto lines = stdout_lines(app);
        // One caller downloads and the other finds the folder in place. Worked count: 2 installs ×
        // 6 runs = 12 recorded runs.
        EXPECT_EQ(count_of(lines, "Downloading extension ComfyUI_VLM_nodes"), 1u) << round;
        EXPECT_EQ(count_of(lines, "Extension ComfyUI_VLM_nodes already exists."), 1u) << round;
        EXPECT_EQ(test::recorded_runs(s.runs).size(), 12u) << round;
        // Neither caller leaves anything in the temporary folder.
        EXPECT_TRUE(fs::is_empty(s.temp)) << round;
    }
    // One archive request per round, so 5 in all.
    EXPECT_EQ(s.server.requests().size(), static_cast<std::size_t>(kRounds));
}

// The archive and its unpacked tree live in a folder of the run's own beneath the temporary
// folder, private to the user, which the package runs are given as theirs and which is gone
// when the install ends, whether it failed or not.
TEST(ExtensionInstaller, TemporaryFilesLiveInAPrivateFolderOfTheRunsOwn) {
    Site s;
    const fs::path shared_temp = s.dir.path / "shared-tmp";
    fs::create_directories(shared_temp);
    // The temporary folder is taken from TMPDIR; shared_temp stands for a folder others may share.
    test::ScopedEnv tmpdir("TMPDIR", shared_temp.string());
    const InstallerSettings settings = installer_settings_from_environment();
    ASSERT_EQ(settings.temp_folder, shared_temp);
    install_temp_recording_python(s.root, s.runs);
    const std::string repo = s.publish_vlm();

    ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo, settings).ok());
    const auto runs = test::recorded_runs(s.runs);
    ASSERT_EQ(runs.size(), 6u);
    // The private folder is the TMPDIR the first run was given.
    const std::string private_folder = runs.front()[0];
    EXPECT_EQ(fs::path(private_folder).parent_path(), shared_temp);
    EXPECT_TRUE(fs::path(private_folder).filename().string().starts_with("ombrevia-"))
        << private_folder;
    // Each of the six runs saw the same folder, mode 700, and only that folder beside it, its name
    // followed by the space tr leaves.
    for (const auto& r : runs)
        EXPECT_EQ(r,
                  (std::vector<std::string>{private_folder, "700",
                                            fs::path(private_folder).filename().string() + " "}));
    // The private folder is removed when the install ends.
    EXPECT_TRUE(fs::is_empty(shared_temp));

    // Failures leave nothing behind either: no archive, no extraction folder.
    for (const std::vector<ArchiveEntry>& entries :
         {std::vector<ArchiveEntry>{{ArchiveEntry::file, "README.md", "no folder here"}},
          std::vector<ArchiveEntry>{{ArchiveEntry::file, "pack-main/ok.py", ""},
                                    {ArchiveEntry::file, "../evil.py", "x"}}}) {
        const auto failed = s.install("Pack", s.publish("Pack", entries), settings);
        ASSERT_FALSE(failed.ok());
        EXPECT_TRUE(fs::is_empty(shared_temp)) << failed.error();
    }
    // A 404 on the archive leaves the shared folder empty as well.
    const auto missing = s.install("Gone", s.server.url("/o/Gone"), settings);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(fs::is_empty(shared_temp));
}

// An archive whose content is not what the pin says is refused after unpacking and before
// anything of it is used: nothing reaches custom_nodes, no package run or patch happens, and
// nothing is left in the temporary folder. The refusal names the extension and both digests.
TEST(ExtensionInstaller, AnArchiveThatIsNotThePinnedContentIsRefusedAndLeavesNothing) {
    const std::string top = kVlmTop;
    std::vector<ArchiveEntry> pinned = Site::vlm_pack();
    // A symlink entry is added, so the digest also covers link targets.
    pinned.push_back({ArchiveEntry::symlink, top + "/nodes/alias.py", "audioldm2.py"});
    // Each case copies the pinned entries and applies one edit to the copy.
    const auto edited = [&](auto edit) {
        auto entries = pinned;
        edit(entries);
        return entries;
    };
    struct Case {
        const char* what;
        std::vector<ArchiveEntry> served;
    };
    const std::vector<Case> cases{
        {"one changed byte", edited([](auto& e) { e[2].content[e[2].content.size() / 2] ^= 1; })},
        {"one extra file", edited([&](auto& e) {
             e.push_back({ArchiveEntry::file, top + "/nodes/extra.py", ""});
         })},
        {"one missing file", edited([](auto& e) { e.erase(e.begin() + 2); })},
        {"a retargeted symlink", edited([](auto& e) { e.back().content = "../__init__.py"; })},
    };
    // The expected digest is always that of the unedited entries.
    const std::string want = test::fixture_digest(pinned, top);
    for (const auto& c : cases) {
        Site s;
        test::install_recording_python(s.root, s.runs);
        const std::string repo = s.publish("ComfyUI_VLM_nodes", c.served);
        const auto installed = s.install("ComfyUI_VLM_nodes", repo, want);
        ASSERT_FALSE(installed.ok()) << c.what;
        EXPECT_EQ(installed.error(), "Installation failed: ComfyUI_VLM_nodes is not the pinned "
                                     "version: its content digest is " +
                                         test::fixture_digest(c.served, top) + ", expected " + want)
            << c.what;
        // The refusal leaves custom_nodes and temp empty, makes no runs, and prints only the
        // Installing and Downloading lines.
        EXPECT_TRUE(fs::is_empty(s.custom_nodes)) << c.what;
        EXPECT_TRUE(fs::is_empty(s.temp)) << c.what;
        EXPECT_FALSE(fs::exists(s.runs)) << c.what;
        EXPECT_EQ(s.lines(),
                  (std::vector<std::string>{"Installing ComfyUI_VLM_nodes at 0123456...",
                                            "Downloading extension ComfyUI_VLM_nodes from " + repo +
                                                "/archive/" + kCommit + ".zip..."}))
            << c.what;

        // The pinned content installs; a changed archive served afterwards touches nothing of
        // that install.
        s.publish("ComfyUI_VLM_nodes", pinned);
        // This second request fetches the pinned content, which installs; the link stays a link to
        // audioldm2.py.
        ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo, want).ok()) << c.what;
        const fs::path ext = s.custom_nodes / "ComfyUI_VLM_nodes";
        EXPECT_EQ(fs::read_symlink(ext / "nodes" / "alias.py"), "audioldm2.py");
        // The third install finds the folder and fetches nothing, so the request count stays at 2
        // and the files stay right.
        s.publish("ComfyUI_VLM_nodes", c.served);
        ASSERT_TRUE(s.install("ComfyUI_VLM_nodes", repo, want).ok()) << c.what;
        EXPECT_EQ(wrong_vlm_files(ext, 0), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(s.server.requests().size(), 2u) << c.what;
    }
}

// The page names an extension by its folder: only a pinned one is installed, and only from the
// repository it is pinned to.
TEST(ExtensionInstaller, TheCommandInstallsOnlyPinnedExtensions) {
    Site s;
    EngineManager state;
    const std::string repo = s.pin_vlm(state);

    // Four refusals: a folder with no pin, "..", another repository, and the pinned one with extra
    // path parts.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused{
        {{repo, "Pack"}, "No pinned version of Pack is known, so it is not installed"},
        {{repo, ".."}, "No pinned version of .. is known, so it is not installed"},
        {{s.server.url("/o/Other"), "ComfyUI_VLM_nodes"},
         "The repository " + s.server.url("/o/Other") +
             " is not the one ComfyUI_VLM_nodes is pinned to: " + repo},
        {{repo + "/archive/x", "ComfyUI_VLM_nodes"},
         "The repository " + repo +
             "/archive/x is not the one ComfyUI_VLM_nodes is pinned to: " + repo},
    };
    for (const auto& [args, error] : refused) {
        const auto answer = install_custom_node(s.app, state, args.first, args.second, s.settings);
        ASSERT_FALSE(answer.ok()) << args.second;
        EXPECT_EQ(answer.error(), error);
    }
    // No refusal creates custom_nodes, emits an event, or reaches the server.
    EXPECT_FALSE(fs::exists(s.custom_nodes));
    EXPECT_TRUE(s.app.events().empty());
    EXPECT_TRUE(s.server.requests().empty());

    // The pinned repository, however many "/" the page puts after it.
    const auto done =
        install_custom_node(s.app, state, repo + "/", "ComfyUI_VLM_nodes", s.settings);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(s.server.requests(), std::vector<std::string>{"/o/ComfyUI_VLM_nodes/archive/" +
                                                            std::string(kCommit) + ".zip"});
    EXPECT_EQ(s.lines().front(), "Installing ComfyUI_VLM_nodes at 0123456...");
}
