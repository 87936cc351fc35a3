/*
 * Tests the text patches in the catalogue. Each patcher under test is a composition of single
 * patches, defined below as small functions. Each is run over a fixture file and compared with a
 * stored expected output; where it converts line ends, CR LF input is also tried, and where the
 * result must be stable, it is patched a second time. Further tests pin the anchor texts' lengths
 * and their relations, the markers the patched fixtures carry, which of two loader-loop forms is
 * replaced, and the config splice's need for three anchors in order. The last test runs a Python
 * script over the fixtures and expects it to print only "ok".
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"
#include "support/setup_fixtures.hpp"

using namespace ombrevia;
using namespace ombrevia::patches;
using test::fixture;
using test::read_file;

namespace {

// Every fixture name is looked up in the "patches" subfolder of the test fixtures.
std::string patches_fixture(const std::string& name) {
    return read_file(fixture("patches/" + name));
}

using Patch = std::function<std::string(const std::string&)>;

// The device patch runs first and the steps patch sees its output, so the expected fixture depends
// on this order.
std::string startup_audioldm2(const std::string& t) {
    return audioldm2_steps_patch(audioldm2_device_patch(t));
}
// Line ends are converted before the loader patch, which is why this case also accepts CR LF
// input.
std::string startup_loader(const std::string& t) {
    return vlm_loader_patch(crlf_to_lf(t));
}
std::string installer_loader(const std::string& t) {
    return vlm_installer_patch(crlf_to_lf(t));
}
std::string startup_parler(const std::string& t) {
    return parler_snapshot_patch(parler_device_patch(t));
}
std::string installer_parler(const std::string& t) {
    return parler_local_model_patch(parler_device_patch(t));
}
// A failed splice becomes a visible text instead of an empty optional, so it shows up as a
// mismatch against the expected fixture.
std::string startup_config(const std::string& t) {
    return parler_config_patch(crlf_to_lf(t)).value_or("<not patched>");
}

struct FixtureCase {
    const char* input;
    Patch patch;
    const char* expected;
    bool converts_line_ends; // the patcher turns CR LF into LF first
    bool repeatable;         // a second application changes nothing
};

// Built once on first call and kept for the rest of the run, because Patch holds std::function
// values.
const std::vector<FixtureCase>& fixture_cases() {
    static const std::vector<FixtureCase> cases{
        {"audioldm2.py", startup_audioldm2, "audioldm2.patched.py", false, true},
        {"vlm_init.py", startup_loader, "vlm_init.startup.py", true, false},
        {"vlm_init.py", installer_loader, "vlm_init.installer.py", true, true},
        {"vlm_init_older.py", installer_loader, "vlm_init.installer.py", true, true},
        {"vlm_init.installer.py", installer_loader, "vlm_init.installer.py", true, true},
        {"vlm_init.installer.py", startup_loader, "vlm_init.installer_then_startup.py", true,
         false},
        {"parler_tts_node.py", startup_parler, "parler_tts_node.startup.py", false, false},
        {"parler_tts_node.py", installer_parler, "parler_tts_node.installer.py", false, true},
        {"configuration_parler_tts.py", startup_config, "configuration_parler_tts.patched.py", true,
         false},
    };
    return cases;
}

} // namespace

// Pinning each anchor's length makes any edit to an anchor fail here, apart from whether a fixture
// still matches. The later checks tie several anchors to one another, so one cannot change without
// the other.
TEST(PatchCatalogue, AnchorsHaveTheirLengths) {
    struct Case {
        std::string_view anchor;
        std::size_t length;
    };
    for (const Case& c : {Case{S1, 60},
                          {S2, 57},
                          {S3, 45},
                          {S4, 77},
                          {S5, 52},
                          {S6, 30},
                          {S7, 26},
                          {M1, 351},
                          {M2, 310},
                          {M3, 309}})
        EXPECT_EQ(c.anchor.size(), c.length) << c.anchor;
    EXPECT_EQ(S8, std::string(S7) + " # Patched by Ombrevia for Python 3.13 stability v2");
    EXPECT_EQ(S9, "# " + std::string(S8));
    EXPECT_EQ(M4.substr(0, S5.size()), S5);
    EXPECT_EQ(M5.substr(0, S5.size()), S5);
    EXPECT_TRUE(std::string_view(M7).find("        # Patched: \n") != std::string_view::npos);
    EXPECT_EQ(std::count(M7.begin(), M7.end(), '\n'), 12);
    EXPECT_EQ(std::count(M6.begin(), M6.end(), '\n'), 6);
}

// One loop covers every row; a failure message names the input and expected fixture.
TEST(PatchCatalogue, FixturesPatchToTheExpectedText) {
    for (const auto& c : fixture_cases()) {
        const std::string input = patches_fixture(c.input);
        const std::string expected = patches_fixture(c.expected);
        EXPECT_EQ(c.patch(input), expected) << c.input << " -> " << c.expected;
        if (c.converts_line_ends) {
            // CR LF input must give the same LF output as plain input.
            EXPECT_EQ(c.patch(test::to_crlf(input)), expected) << "CR LF " << c.input;
        }
        if (c.repeatable) {
            // Patching the expected output again must return it unchanged.
            EXPECT_EQ(c.patch(expected), expected) << "again " << c.expected;
        }
    }
}

// The patched fixtures must contain the patches' markers and must no longer contain the anchors
// the patches replaced.
TEST(PatchCatalogue, ReplacementsCarryTheirMarkersAndNotTheirAnchors) {
    const std::string audio = patches_fixture("audioldm2.patched.py");
    EXPECT_TRUE(contains(audio, kAudioDeviceMarker));
    EXPECT_TRUE(contains(audio, kAudioStepsMarker));
    EXPECT_FALSE(contains(audio, S1));
    EXPECT_FALSE(contains(audio, M1));
    EXPECT_TRUE(contains(audio, "        # Generate audio\n"));

    const std::string loader = patches_fixture("vlm_init.startup.py");
    // The replacement keeps S5 and inserts an early return after it, tagged with the v3 marker.
    EXPECT_TRUE(contains(loader, std::string(S5) + "\n    return  # Ombrevia-Patched-v3\n"));
    EXPECT_TRUE(contains(loader, "\n    pass  # install_llama disabled # Ombrevia-Patched-v3\n"));
    EXPECT_FALSE(contains(loader, S6));
    EXPECT_FALSE(contains(loader, M2));

    const std::string installed = patches_fixture("vlm_init.installer.py");
    for (auto form : {M5, S9, M6})
        EXPECT_TRUE(contains(installed, form));
    // The installer form of the loader file carries its own texts but not the startup marker.
    EXPECT_FALSE(contains(installed, kVlmLoaderMarker));

    EXPECT_TRUE(contains(patches_fixture("parler_tts_node.startup.py"), kParlerNodeMarker));
    EXPECT_TRUE(contains(patches_fixture("parler_tts_node.installer.py"), kParlerNodeMarker));
    EXPECT_FALSE(contains(patches_fixture("parler_tts_node.installer.py"), S4));
    EXPECT_FALSE(contains(patches_fixture("parler_tts_node.installer.py"), S2));
}

TEST(PatchCatalogue, LoaderLoopPrefersTheFiveLineForm) {
    // Both loop forms appear in one text, separated by a blank line.
    const std::string both = std::string(M2) + "\n\n" + std::string(M3) + "\n";
    const std::string patched = vlm_loader_patch(both);
    // With both forms present, only M2 is replaced and M3 stays as it was.
    EXPECT_FALSE(contains(patched, M2));
    EXPECT_TRUE(contains(patched, M3));
    // With M3 alone, M3 is replaced, and the result opens with the loop header followed by a try
    // block.
    const std::string four = vlm_loader_patch(std::string(M3));
    EXPECT_FALSE(contains(four, M3));
    EXPECT_TRUE(four.starts_with("for module_name in node_list:\n    try:\n"));
}

TEST(PatchCatalogue, ConfigSpliceKeepsOneBlankLineAboveTheClassMethod) {
    const std::string patched = patches_fixture("configuration_parler_tts.patched.py");
    // Exactly one blank line must separate the inserted constructor from the decorator that
    // follows it.
    EXPECT_TRUE(contains(patched, "        self.is_encoder_decoder = True\n\n    @classmethod\n"
                                  "    def from_sub_models_config"));
    EXPECT_TRUE(contains(patched, "        # Compatibility fix v4 for newer transformers versions\n"
                                  "        super().__init__(**kwargs)\n"));
    // The decoder class before the config class keeps its own constructor.
    EXPECT_TRUE(contains(patched, "    def __init__(self, vocab_size=2049, **kwargs):"));
}

// Each of the six texts lacks one anchor, has them out of order, or has a blank line between the
// decorator and the def; all must give an empty optional.
TEST(PatchCatalogue, ConfigSpliceNeedsAllThreeAnchorsInOrder) {
    const std::string cls = "class ParlerTTSConfig(PretrainedConfig):\n";
    const std::string init = "    def __init__(self, **kwargs):\n        pass\n\n";
    const std::string method = "    @classmethod\n    def from_sub_models_config(cls):\n";
    for (const std::string& text :
         {init + method, cls + method, cls + init, init + cls + method, cls + method + init,
          cls + init + "    @classmethod\n\n    def from_sub_models_config"})
        EXPECT_FALSE(parler_config_patch(text)) << text;
    // The text before the class must survive unchanged, and the classmethod must end the result
    // right after the inserted constructor.
    const auto patched = parler_config_patch("# head\n" + cls + init + method);
    ASSERT_TRUE(patched);
    EXPECT_TRUE(patched->starts_with("# head\n" + cls + "    def __init__(\n        self,\n"));
    EXPECT_TRUE(patched->ends_with("self.is_encoder_decoder = True\n\n" + method));
}

// The patched sources, run against stand-in modules, do what the patches are for.
TEST(PatchCatalogue, PatchedSourcesBehaveUnderPython) {
    // Scratch space for the script's output.
    test::ScratchFolder work;
    platform::SpawnRequest request;
    request.program = "python3";
    request.args = {fixture("patches/exercise_patches.py").string(), fixture("patches").string(),
                    work.path.string()};
    // Keeps Python from writing bytecode caches while it imports the fixture sources.
    request.env = {{"PYTHONDONTWRITEBYTECODE", "1"}};
    auto run = platform::run_captured(request);
    // Fails when the process could not be started at all, for example when python3 is not found.
    ASSERT_TRUE(run) << run.error();
    // Both output streams are printed on failure so that a Python traceback is visible.
    EXPECT_EQ(run->wait_status, 0) << run->out << run->err;
    EXPECT_EQ(run->out, "ok\n");
}
