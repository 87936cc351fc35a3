/*
 * Table-driven tests of the model readiness checks. Each case builds a temporary tree of sparse
 * files under "root", "profile" and "home". It points USERPROFILE, HOME and E2E_MOCK at that tree
 * for the case's lifetime, sets the engine root, and compares the check's answer with the expected
 * one. A second table runs the video check and then inspects where the motion module ended up,
 * because that check moves a module found in another folder into animatediff_models. A last test
 * links animate_diff to a folder under /dev/shm, so the move crosses file systems and the module
 * has to be copied instead.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/outside_sources.hpp"
#include "engine/models/model_readiness.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// 10 * 1024 * 1024 bytes. The video cases use it as the boundary: a checkpoint or motion module of
// exactly this size counts as not ready, and one byte more counts as ready.
constexpr std::uint64_t kTenMiB = 10'485'760;
// Any size above kTenMiB passes the video size test. The relocation cases use kBig and kBig + 1 so
// that the surviving file's size shows which source was kept.
constexpr std::uint64_t kBig = 1'600'000'000; // sparse: no disk is used

using Check = bool (*)(EngineManager&);

// The checks as the commands call them, with the extensions of the sources table.
bool voice(EngineManager& state) {
    return check_voice_model_ready(state, kParlerTts.name);
}
bool three_d(EngineManager& state) {
    return check_three_d_model_ready(state, kTripoSr.name);
}
bool video(EngineManager& state) {
    return check_video_model_ready(state, kAnimateDiff.name);
}

// "root/ComfyUI/custom_nodes/{extension}/models/{file}".
std::string in_extension(const OutsideSource& extension, const std::string& file) {
    return "root/ComfyUI/custom_nodes/" + std::string(extension.name) + "/models/" + file;
}

// A file of that size, sparse, with its folders.
void make_file(const fs::path& path, std::uint64_t size) {
    // The parent folders are created first, so a layout can name a file deep in a tree that does
    // not exist yet.
    fs::create_directories(path.parent_path());
    // O_TRUNC resets an existing file, so the size given here is the final size even if a path
    // repeats.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT_* inside a void helper returns only from this helper, so the calling test goes on
    // after a failed open or truncate.
    ASSERT_GE(fd, 0) << path;
    // ftruncate extends the empty file without writing data, which leaves a hole. Size 0 leaves an
    // empty file, which is how the voice, music and 3D cases place marker files such as
    // config.json.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// Paths begin with "root/", "profile/" or "home/": the engine root, USERPROFILE and HOME.
struct Layout {
    // Paths are relative to the case's temp folder, each paired with its size. Aggregate
    // initialisation is positional, so {{...}, false, true, true, true} means: no root, both user
    // folders set, mock on.
    std::vector<std::pair<std::string, std::uint64_t>> files;
    // When false, comfyui_path keeps its default, which is how the "no root" cases are built.
    bool root = true;
    // When false, the variable is unset rather than pointed at another folder, so the check cannot
    // find that cache at all.
    bool userprofile = true;
    bool home = true;
    // When true, E2E_MOCK is set to "true". The table shows this makes the 3D and video checks
    // report ready without a root, while voice and music are unaffected.
    bool mock = false;
};

// Owns everything one case needs: the engine state, the temp folder and the three environment
// overrides. Its destructor restores the environment and removes the files, so cases do not leak
// into each other.
class Places {
  public:
    // profile_, home_ and mock_ read temp_ in their initialisers. This works only because temp_ is
    // declared before them, and members are built in declaration order.
    explicit Places(const Layout& layout)
        : profile_("USERPROFILE",
                   layout.userprofile ? std::optional((temp_ / "profile").string()) : std::nullopt),
          home_("HOME", layout.home ? std::optional((temp_ / "home").string()) : std::nullopt),
          mock_("E2E_MOCK", layout.mock ? std::optional<std::string>("true") : std::nullopt) {
        // The files are made before the root is set, and the root is set only when requested. A
        // file under "root/" therefore exists but is not found when layout.root is false.
        for (const auto& [path, size] : layout.files)
            make_file(temp_ / path, size);
        if (layout.root)
            state.comfyui_path->value = (temp_ / "root").string();
    }
    // Turns a layout-relative path such as kHome into its real location, for the existence and
    // size checks.
    fs::path operator/(const std::string& path) const { return temp_ / path; }

    EngineManager state;

  private:
    test::TempFolder temp_;
    test::ScopedEnv profile_, home_, mock_;
};

struct Case {
    const char* name;
    Check check;
    Layout layout;
    // The answer the check must give for this layout.
    bool expected;
};

// The engine's own cache, relative to "root/"; cases append a snapshot folder name and a file.
const std::string kVoiceHub = "hf_cache/hub/models--parler-tts--parler-tts-mini-v1/snapshots/";
// The same cache under the user folder; cases prefix it with "profile/" or "home/".
const std::string kUserVoice = ".cache/huggingface/hub/models--parler-tts--parler-tts-mini-v1/";
const std::string kCheckpoint =
    "root/ComfyUI/models/checkpoints/realisticVisionV60B1_v51VAE.safetensors";
// The folder the video check moves a motion module into; "home" here means that destination, not
// the HOME variable.
const std::string kHome = "root/ComfyUI/models/animatediff_models/v3_sd15_mm.ckpt";
const std::string kModelsAnimateDiff = "root/ComfyUI/models/animate_diff/v3_sd15_mm.ckpt";
// The motion module inside the video extension's own models folder.
const std::string kExtension = in_extension(kAnimateDiff, "v3_sd15_mm.ckpt");

} // namespace

TEST(ModelReadiness, PlacesOfEachFeature) {
    // check_music_model_ready already has the Check signature, so it needs no wrapper.
    const Check music = check_music_model_ready;
    // The table pins these rules. Voice needs a config.json inside a snapshot folder, not beside
    // the snapshots. USERPROFILE hides HOME even when only HOME holds the file. The music name
    // prefix is case-sensitive but may be followed by more text. A 3D checkpoint of any size
    // counts. Video needs both files strictly above 10 MiB.
    const std::vector<Case> cases = {
        {"voice: nothing", voice, {}, false},
        {"voice: extension models",
         voice,
         {{{in_extension(kParlerTts, "parler-tts--parler-tts-mini-v1/config.json"), 0}}},
         true},
        {"voice: models folder",
         voice,
         {{{"root/ComfyUI/models/parler_tts/parler-tts-mini-v1/config.json", 0}}},
         true},
        {"voice: engine hub, second snapshot",
         voice,
         {{{"root/" + kVoiceHub + "aaa/tokenizer.json", 0},
           {"root/" + kVoiceHub + "bbb/config.json", 0}}},
         true},
        {"voice: engine hub without config.json",
         voice,
         {{{"root/" + kVoiceHub + "aaa/tokenizer.json", 0}}},
         false},
        {"voice: config.json beside, not in, snapshots",
         voice,
         {{{"root/hf_cache/hub/models--parler-tts--parler-tts-mini-v1/config.json", 0}}},
         false},
        {"voice: no root, user profile cache",
         voice,
         {{{"profile/" + kUserVoice + "snapshots/s/config.json", 0}}, false},
         true},
        {"voice: profile unset, home cache",
         voice,
         {{{"home/" + kUserVoice + "snapshots/s/config.json", 0}}, false, false, true},
         true},
        {"voice: the profile comes before home",
         voice,
         {{{"home/" + kUserVoice + "snapshots/s/config.json", 0}}, false, true, true},
         false},
        {"voice: neither set, only the engine counts",
         voice,
         {{{"home/" + kUserVoice + "snapshots/s/config.json", 0},
           {"root/" + kVoiceHub + "s/config.json", 0}},
          true,
          false,
          false},
         true},
        {"voice: mock mode changes nothing", voice, {{}, false, true, true, true}, false},

        {"music: LLava checkpoints",
         music,
         {{{"root/ComfyUI/models/LLavacheckpoints/files_for_audioldm2/model_index.json", 0}}},
         true},
        {"music: engine hub, longer name",
         music,
         {{{"root/hf_cache/hub/models--cvssp--audioldm2-music/snapshots/s/model_index.json", 0}}},
         true},
        {"music: the prefix is case-sensitive",
         music,
         {{{"root/hf_cache/hub/models--cvssp--AudioLDM2/snapshots/s/model_index.json", 0}}},
         false},
        {"music: no root, user hub",
         music,
         {{{"profile/.cache/huggingface/hub/models--cvssp--audioldm2/snapshots/s/model_index.json",
            0}},
          false},
         true},
        {"music: mock mode changes nothing", music, {{}, true, true, true, true}, false},

        {"3D: mock mode, no root", three_d, {{}, false, true, true, true}, true},
        {"3D: no root", three_d, {{{"profile/triposr.ckpt", 0}}, false}, false},
        {"3D: nothing", three_d, {}, false},
        {"3D: checkpoints", three_d, {{{"root/ComfyUI/models/checkpoints/triposr.ckpt", 5}}}, true},
        {"3D: empty file in the extension",
         three_d,
         {{{in_extension(kTripoSr, "triposr.ckpt"), 0}}},
         true},
        {"3D: triposr folder", three_d, {{{"root/ComfyUI/models/triposr/triposr.ckpt", 1}}}, true},

        {"video: mock mode, no root", video, {{}, false, true, true, true}, true},
        {"video: no root", video, {{}, false}, false},
        {"video: checkpoint of exactly 10 MiB",
         video,
         {{{kCheckpoint, kTenMiB}, {kHome, kBig}}},
         false},
        {"video: checkpoint one byte larger",
         video,
         {{{kCheckpoint, kTenMiB + 1}, {kHome, kBig}}},
         true},
        {"video: motion module of exactly 10 MiB",
         video,
         {{{kCheckpoint, kBig}, {kHome, kTenMiB}}},
         false},
        {"video: no motion module", video, {{{kCheckpoint, kBig}}}, false},
        {"video: motion module brought home from animate_diff",
         video,
         {{{kCheckpoint, kBig}, {kModelsAnimateDiff, kBig}}},
         true},
        {"video: motion module brought home from the extension",
         video,
         {{{kCheckpoint, kBig}, {kExtension, kBig}}},
         true},
    };
    // Each case gets a fresh Places, so the previous case's files and variables are gone before
    // the next starts.
    for (const auto& c : cases) {
        Places places(c.layout);
        EXPECT_EQ(c.check(places.state), c.expected) << c.name;
    }
}

TEST(ModelReadiness, MotionModuleRelocation) {
    struct Relocation {
        const char* name;
        std::vector<std::pair<std::string, std::uint64_t>> before;
        // A size of 0 means the path must not exist. Any other size means it must exist with
        // exactly that size, which tells a moved file from a left-behind one.
        std::vector<std::pair<std::string, std::uint64_t>> after; // size 0: gone
        bool ready;
    };
    // Together the cases show that the module is moved even when no checkpoint makes the check
    // ready. A large module already at home stops any move. A small module at home is replaced by
    // a large source. animate_diff is taken before the extension. A source of only 10 MiB stays
    // put.
    const std::vector<Relocation> cases = {
        {"moved from animate_diff even without a checkpoint",
         {{kModelsAnimateDiff, kBig}},
         {{kHome, kBig}, {kModelsAnimateDiff, 0}},
         false},
        {"a large one replaces a small one at home",
         {{kCheckpoint, kBig}, {kHome, 5'000'000}, {kExtension, kBig}},
         {{kHome, kBig}, {kExtension, 0}},
         true},
        {"large at home: nothing moves",
         {{kCheckpoint, kBig}, {kHome, kBig}, {kModelsAnimateDiff, kBig + 1}},
         {{kHome, kBig}, {kModelsAnimateDiff, kBig + 1}},
         true},
        {"animate_diff comes before the extension",
         {{kModelsAnimateDiff, kBig}, {kExtension, kBig + 1}},
         {{kHome, kBig}, {kModelsAnimateDiff, 0}, {kExtension, kBig + 1}},
         false},
        {"a small source stays where it is",
         {{kCheckpoint, kBig}, {kModelsAnimateDiff, kTenMiB}},
         {{kHome, 0}, {kModelsAnimateDiff, kTenMiB}},
         false},
    };
    for (const auto& c : cases) {
        // Only the files are given, so the root and both user folders are set and mock mode is
        // off.
        Places places(Layout{c.before});
        // The check runs first because the move happens inside it; the loop below inspects the
        // tree afterwards.
        EXPECT_EQ(video(places.state), c.ready) << c.name;
        for (const auto& [path, size] : c.after) {
            if (size == 0) {
                EXPECT_FALSE(fs::exists(places / path)) << c.name << ": " << path;
            } else {
                ASSERT_TRUE(fs::exists(places / path)) << c.name << ": " << path;
                EXPECT_EQ(fs::file_size(places / path), size) << c.name << ": " << path;
            }
        }
    }
}

TEST(ModelReadiness, AModuleThatCannotBeMovedIsCopied) {
    // A folder on another file system: the rename fails and the copy takes over.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no second file system at /dev/shm";
    // Unset for this test so that an E2E_MOCK value in the surrounding environment cannot decide
    // the answer.
    test::ScopedEnv no_mock("E2E_MOCK", std::nullopt);
    test::TempFolder root;
    // mkdtemp rewrites the Xs in place, so the pattern must be a writable array and not a literal.
    char elsewhere_pattern[] = "/dev/shm/omb-test-XXXXXX";
    const fs::path elsewhere = ::mkdtemp(elsewhere_pattern);
    // Real, non-sparse content 4096 bytes above the 10 MiB limit, filled with a varying pattern so
    // that a truncated or misordered copy would not compare equal.
    std::string bytes(kTenMiB + 4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 % 251);
    test::write_file(elsewhere / "v3_sd15_mm.ckpt", bytes);
    fs::create_directories(root / "ComfyUI/models");
    // animate_diff resolves into /dev/shm, so moving its file into animatediff_models crosses
    // devices.
    fs::create_directory_symlink(elsewhere, root / "ComfyUI/models/animate_diff");
    make_file(root / "ComfyUI/models/checkpoints/realisticVisionV60B1_v51VAE.safetensors", kBig);

    EngineManager state;
    state.comfyui_path->value = root.path().string();
    EXPECT_TRUE(video(state));
    EXPECT_EQ(test::read_file(root / "ComfyUI/models/animatediff_models/v3_sd15_mm.ckpt"), bytes);
    // The source still existing shows that the copy path ran and not a rename.
    EXPECT_TRUE(fs::exists(elsewhere / "v3_sd15_mm.ckpt")) << "a copy leaves the source";
    // Nothing but the module is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "ComfyUI/models/animatediff_models"),
                            fs::directory_iterator()),
              1);
    // TempFolder cleans up root, but this folder lies outside it and must be removed here; EXPECT
    // failures above do not stop the test before this line.
    fs::remove_all(elsewhere);
}
