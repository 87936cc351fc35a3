/*
 * Tests apply_startup_patches against a scratch tree laid out like an engine install. Tree builds
 * the folders and optionally an embedded interpreter, and fills the five target files from
 * fixtures. It runs the patcher with a RecordingApp and returns, as text lines, only the events
 * sent during that run. Tests compare these lines and the files' contents, and backdate files
 * first, so that an unchanged modification time shows a file was not rewritten. Cases cover a
 * fresh tree, a missing interpreter, CR LF handling, partially patched files, a script taking over
 * the loader patch, the config's candidate locations, path quoting and files that are not valid
 * UTF-8.
 */
#include <gtest/gtest.h>

#include "config/outside_sources.hpp"
#include "engine/patches/startup_patches.hpp"
#include "engine/patches/text_patch.hpp"
#include "support/recording_app.hpp"
#include "support/setup_fixtures.hpp"
#include "text/debug_quote.hpp"

using namespace ombrevia;
using test::read_file;
using test::write_file;

namespace {

namespace fs = std::filesystem;

std::string patches_fixture(const std::string& name) {
    return read_file(test::fixture("patches/" + name));
}

// The progress lines the patcher sends, in the order a full run sends them.
constexpr const char* kDeviceLine = "Applying startup compatibility patch to AudioLDM2 (device)...";
constexpr const char* kStepsLine =
    "Applying startup compatibility patch to AudioLDM2 (steps/progress)...";
constexpr const char* kScriptLine = "Applying stability patch to VLM_nodes via script...";
constexpr const char* kLoaderLine = "Applying inline stability patch to VLM_nodes...";
constexpr const char* kParlerLine = "Applying stability patches to ParlerTTS nodes on startup...";

// As the engine start names them.
constexpr PatchedExtensions kExtensions{kVlmNodes.name, kParlerTts.name};

// Members are initialised in declaration order, and each path is built from ones declared above
// it, so reordering these fields would read unset paths.
struct Tree {
    test::ScratchFolder dir;
    fs::path root = dir.path / "root";
    fs::path program = dir.path / "program";
    fs::path vlm = root / "ComfyUI" / "custom_nodes" / kVlmNodes.name;
    fs::path audio = vlm / "nodes" / "audioldm2.py";
    fs::path loader = vlm / "__init__.py";
    fs::path parler = root / "ComfyUI" / "custom_nodes" / kParlerTts.name;
    fs::path node = parler / "parler_tts_node.py";
    fs::path ext_config = parler / "parler_tts" / "configuration_parler_tts.py";
    fs::path pkg_config = root / "python_embeded" / "Lib" / "site-packages" / "parler_tts" /
                          "configuration_parler_tts.py";

    // Without an interpreter, the test below shows the patcher does nothing at all.
    explicit Tree(bool interpreter = true) {
        fs::create_directories(program);
        if (interpreter)
            test::install_python(root);
    }
    // The same configuration fixture goes to both the extension copy and the package copy.
    void fill(bool crlf = false) {
        const auto put = [&](const fs::path& f, const char* name) {
            const auto text = patches_fixture(name);
            write_file(f, crlf ? test::to_crlf(text) : text);
        };
        put(audio, "audioldm2.py");
        put(loader, "vlm_init.py");
        put(node, "parler_tts_node.py");
        put(ext_config, "configuration_parler_tts.py");
        put(pkg_config, "configuration_parler_tts.py");
    }
    // Only events after `before` are returned, so one Tree and app can run twice and the second
    // result shows just the second run.
    std::vector<std::string> run(test::RecordingApp& app) {
        const auto before = app.events().size();
        apply_startup_patches(app, root.string(), kExtensions, program);
        std::vector<std::string> lines;
        const auto events = app.events();
        for (std::size_t i = before; i < events.size(); ++i) {
            // Every event the patcher sends must be an engine-stdout line.
            EXPECT_EQ(events[i].name, "engine-stdout");
            lines.push_back(events[i].payload.get<std::string>());
        }
        return lines;
    }
    std::string config_line(const fs::path& file) const {
        // Built with debug_quoted, so the expected line follows the same quoting and escaping as
        // the path test below.
        return "Applying transformers compatibility patch v4 to " + debug_quoted(file.string());
    }
};

// Backdates a file so that any write shows in its modification time.
fs::file_time_type backdate(const fs::path& file) {
    // A day back, so that any rewrite during the test leaves a visibly later time.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(file, old);
    // The time is read back rather than returning `old`, because the file system may store it with
    // coarser precision.
    return fs::last_write_time(file);
}

} // namespace

TEST(StartupPatches, FreshTreeIsPatchedOnceAndThenLeftAlone) {
    Tree t;
    t.fill();
    test::RecordingApp app;
    // A fresh tree sends one line per patch, and one config line per configuration copy found,
    // extension copy first.
    EXPECT_EQ(t.run(app),
              (std::vector<std::string>{kDeviceLine, kStepsLine, kLoaderLine, kParlerLine,
                                        t.config_line(t.ext_config), t.config_line(t.pkg_config)}));
    EXPECT_EQ(read_file(t.audio), patches_fixture("audioldm2.patched.py"));
    EXPECT_EQ(read_file(t.loader), patches_fixture("vlm_init.startup.py"));
    EXPECT_EQ(read_file(t.node), patches_fixture("parler_tts_node.startup.py"));
    EXPECT_EQ(read_file(t.ext_config), patches_fixture("configuration_parler_tts.patched.py"));
    EXPECT_EQ(read_file(t.pkg_config), patches_fixture("configuration_parler_tts.patched.py"));

    std::vector<std::pair<fs::path, fs::file_time_type>> stamps;
    for (const auto& f : {t.audio, t.loader, t.node, t.ext_config, t.pkg_config})
        stamps.emplace_back(f, backdate(f));
    // The second run finds every marker, so it sends nothing and rewrites none of the backdated
    // files.
    EXPECT_TRUE(t.run(app).empty());
    for (const auto& [file, stamp] : stamps)
        EXPECT_EQ(fs::last_write_time(file), stamp) << file;
}

TEST(StartupPatches, NoInterpreterMeansNothingIsReadWrittenOrSent) {
    Tree t(false);
    t.fill();
    // The interpreter sits in a folder of another name, so the patcher finds none.
    test::install_python(t.root, "python_embeded_not");
    test::RecordingApp app;
    EXPECT_TRUE(t.run(app).empty());
    EXPECT_EQ(read_file(t.audio), patches_fixture("audioldm2.py"));
    EXPECT_EQ(read_file(t.loader), patches_fixture("vlm_init.py"));
}

TEST(StartupPatches, LineEndsAreConvertedOnlyWherePatchedAndOnlyInLoaderAndConfig) {
    Tree t;
    t.fill(true);
    test::RecordingApp app;
    (void)t.run(app);
    // The loader and config files were CR LF; they come out equal to the LF fixtures.
    EXPECT_EQ(read_file(t.loader), patches_fixture("vlm_init.startup.py"));
    EXPECT_EQ(read_file(t.ext_config), patches_fixture("configuration_parler_tts.patched.py"));
    // The AudioLDM2 and ParlerTTS node files keep CR LF: only the one-line anchors match.
    const std::string audio = read_file(t.audio);
    EXPECT_TRUE(contains(audio, "get_device_capability"));
    // The steps anchor survives with its CR LF, so the steps patch did not apply while the device
    // text is present.
    EXPECT_TRUE(contains(audio, "num_inference_steps=200,\r\n"));
    // The patched node line ends in LF while the rest of the file keeps CR LF.
    EXPECT_TRUE(contains(read_file(t.node), "local_dir_use_symlinks=False)\n"));
    EXPECT_TRUE(contains(read_file(t.node), "\r\n"));

    // Marked files with CR LF are neither converted nor written.
    Tree m;
    write_file(m.loader, test::to_crlf(patches_fixture("vlm_init.startup.py")));
    write_file(m.ext_config, test::to_crlf(patches_fixture("configuration_parler_tts.patched.py")));
    // Only the folder exists, with no node file inside it.
    fs::create_directories(m.parler);
    const auto loader_stamp = backdate(m.loader);
    const auto config_stamp = backdate(m.ext_config);
    // Both files already carry their markers, so nothing is sent and their times are unchanged.
    EXPECT_TRUE(m.run(app).empty());
    EXPECT_EQ(read_file(m.loader), test::to_crlf(patches_fixture("vlm_init.startup.py")));
    EXPECT_EQ(fs::last_write_time(m.loader), loader_stamp);
    EXPECT_EQ(fs::last_write_time(m.ext_config), config_stamp);
}

TEST(StartupPatches, AudioNodeGetsOnlyTheMissingPatch) {
    const std::string original = patches_fixture("audioldm2.py");
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // One of the two audio markers is appended as a comment, so only the other patch should run;
    // the loader is already marked and no ParlerTTS folder exists.
    for (const Case& c : std::vector<Case>{
             {original + "# get_device_capability\n", {kStepsLine}},
             {original + "# progress_callback\n", {kDeviceLine}},
         }) {
        Tree t;
        write_file(t.audio, c.text);
        write_file(t.loader, "# Ombrevia-Patched-v3\n");
        test::RecordingApp app;
        EXPECT_EQ(t.run(app), c.lines);
        const std::string patched = read_file(t.audio);
        // "steps = 50 if" appears only when the steps patch ran, and the capability test only when
        // the device patch ran.
        EXPECT_EQ(contains(patched, "steps = 50 if"), c.lines[0] == kStepsLine);
        EXPECT_EQ(contains(patched, "torch.cuda.get_device_capability()[0] < 7"),
                  c.lines[0] == kDeviceLine);
    }
}

TEST(StartupPatches, MarkerMissingWithoutAnchorsStillSendsAndRewrites) {
    Tree t;
    write_file(t.audio, "print('no anchors')\r\n");
    write_file(t.loader, "print('no anchors')\r\n");
    write_file(t.node, "print('no anchors')\r\n");
    write_file(t.ext_config, "class Other:\r\n    pass\r\n");
    test::RecordingApp app;
    // With no markers, every line is still sent even though no anchor matches.
    EXPECT_EQ(t.run(app), (std::vector<std::string>{kDeviceLine, kStepsLine, kLoaderLine,
                                                    kParlerLine, t.config_line(t.ext_config)}));
    EXPECT_EQ(read_file(t.audio), "print('no anchors')\r\n");
    // The loader's line ends are converted even though its text is otherwise unchanged.
    EXPECT_EQ(read_file(t.loader), "print('no anchors')\n");
    EXPECT_EQ(read_file(t.node), "print('no anchors')\r\n");
    // The splice found nothing, so the config keeps even its CR LF.
    EXPECT_EQ(read_file(t.ext_config), "class Other:\r\n    pass\r\n");
}

TEST(StartupPatches, ScriptReplacesTheLoaderPatchAndRunsAtEveryStart) {
    for (const char* loader : {"vlm_init.py", "vlm_init.startup.py"}) {
        Tree t;
        // Placing the script in the program folder's scripts folder makes the patcher run it
        // instead of patching the loader inline.
        write_file(t.program / "scripts" / "patch_vlm.py", patches_fixture("patch_vlm.py"));
        write_file(t.loader, patches_fixture(loader));
        const auto stamp = backdate(t.loader);
        test::RecordingApp app;
        // Both runs send the script line, so the script runs at every start, whether the loader is
        // unpatched or already patched.
        EXPECT_EQ(t.run(app), std::vector<std::string>{kScriptLine});
        EXPECT_EQ(t.run(app), std::vector<std::string>{kScriptLine});
        EXPECT_EQ(read_file(t.loader), patches_fixture(loader));
        EXPECT_EQ(fs::last_write_time(t.loader), stamp);
        const std::string script = (t.program / "scripts" / "patch_vlm.py").string();
        const std::string runs = read_file(t.program / "scripts" / "runs.txt");
        const std::string one = script + "\t" + t.vlm.string() + "\n";
        // One line per run of the fixture script, holding the script path and the extension folder
        // it was given.
        EXPECT_EQ(runs, one + one);
    }
}

TEST(StartupPatches, InstallerPatchedParlerNodeIsLeftAlone) {
    Tree t;
    write_file(t.node, patches_fixture("parler_tts_node.installer.py"));
    const auto stamp = backdate(t.node);
    test::RecordingApp app;
    // The installer form counts as patched: nothing is sent and the backdated time is kept.
    EXPECT_TRUE(t.run(app).empty());
    EXPECT_EQ(fs::last_write_time(t.node), stamp);
}

TEST(StartupPatches, PackageConfigOnlyBesideTheFirstChoiceInterpreterFolder) {
    const std::string config = patches_fixture("configuration_parler_tts.py");
    const std::string patched = patches_fixture("configuration_parler_tts.patched.py");
    {
        // Interpreter in "python_embedded": its package copy is not a candidate.
        Tree t(false);
        // Only the first-choice folder name is checked for a package copy, so the copy under this
        // folder stays as it was.
        test::install_python(t.root, "python_embedded");
        const auto second = t.root / "python_embedded" / "Lib" / "site-packages" / "parler_tts" /
                            "configuration_parler_tts.py";
        write_file(t.ext_config, config);
        write_file(second, config);
        test::RecordingApp app;
        EXPECT_EQ(t.run(app), std::vector<std::string>{t.config_line(t.ext_config)});
        EXPECT_EQ(read_file(t.ext_config), patched);
        EXPECT_EQ(read_file(second), config);
    }
    {
        // Only the package copy, beside an extension folder without its own.
        Tree t;
        fs::create_directories(t.parler);
        write_file(t.pkg_config, config);
        test::RecordingApp app;
        // A package copy is patched even when the extension folder holds no configuration of its
        // own.
        EXPECT_EQ(t.run(app), std::vector<std::string>{t.config_line(t.pkg_config)});
        EXPECT_EQ(read_file(t.pkg_config), patched);
    }
}

TEST(StartupPatches, ConfigLineQuotesAndEscapesThePath) {
    Tree t;
    // A folder name containing a double quote and a backslash.
    const fs::path odd = t.dir.path / "we\"ird\\dir";
    fs::create_directories(odd);
    test::install_python(odd / "root");
    const auto config = odd / "root" / "ComfyUI" / "custom_nodes" / kParlerTts.name / "parler_tts" /
                        "configuration_parler_tts.py";
    write_file(config, patches_fixture("configuration_parler_tts.py"));
    test::RecordingApp app;
    apply_startup_patches(app, (odd / "root").string(), kExtensions, t.program);
    // Only the configuration file exists, so exactly one line is sent.
    ASSERT_EQ(app.events().size(), 1u);
    // The path is wrapped in double quotes, and each quote and backslash inside it is preceded by
    // a backslash.
    EXPECT_EQ(app.events()[0].payload,
              "Applying transformers compatibility patch v4 to \"" + t.dir.path.string() +
                  "/we\\\"ird\\\\dir/root/ComfyUI/custom_nodes/" + std::string(kParlerTts.name) +
                  "/parler_tts/configuration_parler_tts.py\"");
}

TEST(StartupPatches, FilesThatAreNotUtf8AreSkippedSilently) {
    Tree t;
    // The device anchor line is present but followed by an invalid byte, so the file is skipped
    // rather than patched.
    write_file(t.audio, "self.device = \"cuda\" if torch.cuda.is_available() else \"cpu\" \xff\n");
    write_file(t.loader, "\xfe\xff\n");
    fs::create_directories(t.parler);
    test::RecordingApp app;
    // No line is sent for the unreadable files, and the empty ParlerTTS folder gives nothing to
    // patch.
    EXPECT_TRUE(t.run(app).empty());
    EXPECT_EQ(read_file(t.loader), "\xfe\xff\n");
}
