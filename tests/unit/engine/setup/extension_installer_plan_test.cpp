/*
 * Tests installer_steps, which turns an extension folder name into an ordered list of package runs
 * and patches. Each plan is reduced to strings with describe and compared with expectations
 * assembled from the shared pieces A to I, M, F and G. It also checks that the pinned versions
 * named across all plans are exactly those in kPinnedPackages, and which address strings
 * is_http_url accepts.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/outside_sources.hpp"
#include "config/pinned_packages.hpp"
#include "engine/setup/extension_installer.hpp"
#include "engine/setup/extension_installer_plan.hpp"
#include "platform/lower_case.hpp"

using namespace ombrevia;

namespace {

// A compact view of a plan: "run:{line}|{args}|{folder or own}" and "patch:{name}".
std::vector<std::string> describe(const std::vector<InstallerStep>& steps) {
    // A PackageRun without a line prints "-". Any other step is read as an InstallerPatch whose
    // enum value indexes names, so names must follow the enum's order.
    std::vector<std::string> out;
    for (const auto& step : steps) {
        if (const auto* run = std::get_if<PackageRun>(&step)) {
            std::string args;
            for (const auto& a : run->args)
                args += (args.empty() ? "" : " ") + a;
            out.push_back("run:" + run->line.value_or("-") + "|" + args + "|" +
                          (run->in_extension_folder ? "folder" : "own"));
        } else {
            const char* names[] = {"parler_node", "vlm_loader", "audioldm2"};
            out.push_back(std::string("patch:") +
                          names[static_cast<int>(std::get<InstallerPatch>(step))]);
        }
    }
    return out;
}

const std::string kVlm(kVlmNodes.name);
const std::string kParler(kParlerTts.name);
// Passed to installer_steps as the extra index, and expected back only in step C's
// --extra-index-url.
const std::string kWheels = "https://wheels.example/cpu";

// A, B and C open every plan, including plans for folders that get nothing more.
const std::string A = "run:Installing build tools and dependencies...|-m pip install --upgrade pip "
                      "meson meson-python maturin --prefer-binary|folder";
const std::string B = "run:Installing core dependencies for " + kVlm +
                      "...|-m pip install timm sentencepiece py-cpuinfo --prefer-binary "
                      "--only-binary :all:|folder";
const std::string C = "run:-|-m pip install llama-cpp-python --prefer-binary --extra-index-url " +
                      kWheels + "|folder";
const std::string D =
    "run:Configuring ParlerTTS and installing specific AI libraries...|-m pip install soundfile "
    "scipy einops librosa flatten_dict julius ffmpy importlib-resources tensorboard randomname "
    "argbind --prefer-binary|folder";
// E force-reinstalls the pinned libraries with --no-deps, so only the named packages change.
const std::string E = "run:-|-m pip install --force-reinstall " + requirement(kTransformers) + " " +
                      requirement(kTokenizers) + " " + requirement(kHuggingfaceHub) + " " +
                      requirement(kDiffusers) + " parler-tts --no-deps --prefer-binary|folder";
// What the music nodes import that the engine's own requirements leave out, each with its
// dependencies (soundfile needs cffi).
const std::string M = "run:Installing the music nodes' libraries for " + kVlm +
                      "...|-m pip install " + requirement(kDiffusers) +
                      " soundfile --prefer-binary|folder";
// F and G run outside the extension folder ("own"), and their message names the folder passed in.
std::string F(const std::string& f) {
    return "run:Installing core libraries for " + f +
           "...|-m pip install --upgrade pip --prefer-binary|own";
}
std::string G(const std::string& f) {
    return "run:Ensuring extra dependencies for " + f + "...|-m pip install " +
           requirement(kTransformers) + " " + requirement(kTokenizers) +
           " accelerate descript-audiotools huggingface_hub safetensors --no-deps "
           "--prefer-binary --only-binary :all:|own";
}
const std::string H = "run:Installing dependencies for VideoHelperSuite...|-m pip install "
                      "opencv-python-headless imageio imageio-ffmpeg --prefer-binary|folder";
const std::string I = "run:Installing dependencies for TripoSR...|-m pip install trimesh "
                      "omegaconf einops rembg --prefer-binary|folder";

} // namespace

// The last two rows show that the folder name is matched exactly: a lower-cased name or one with a
// trailing space gets only A, B and C.
TEST(ExtensionInstallerPlan, StepsPerFolder) {
    struct Case {
        std::string folder;
        std::vector<std::string> steps;
    };
    for (const Case& c : std::vector<Case>{
             {kParler,
              {A, B, C, D, E, "patch:parler_node", F(kParler), G(kParler), "patch:audioldm2"}},
             {kVlm, {A, B, C, M, "patch:vlm_loader", F(kVlm), G(kVlm), "patch:audioldm2"}},
             {std::string(kAnimateDiff.name), {A, B, C}},
             {std::string(kVideoHelperSuite.name), {A, B, C, H}},
             {std::string(kTripoSr.name), {A, B, C, I}},
             {platform::to_lower_full(kVlm), {A, B, C}},
             {kParler + " ", {A, B, C}},
         })
        EXPECT_EQ(describe(installer_steps(c.folder, kWheels)), c.steps) << c.folder;
}

// A version is held in the pinned packages only: every pin a run names is one of theirs, and
// each of theirs is installed.
TEST(ExtensionInstallerPlan, ThePinsAreThePinnedPackages) {
    // Collects every argument holding == from every extension's runs; a pin written anywhere other
    // than kPinnedPackages would show up here and break the equality.
    std::set<std::string> named;
    for (const auto& extension : extension_sources())
        for (const auto& step : installer_steps(extension.name, kWheels))
            if (const auto* run = std::get_if<PackageRun>(&step))
                for (const auto& arg : run->args)
                    if (arg.find("==") != std::string::npos)
                        named.insert(arg);
    std::set<std::string> pinned;
    for (const auto& package : kPinnedPackages)
        pinned.insert(requirement(package));
    // Set equality also requires each pinned package to be installed by at least one run.
    EXPECT_EQ(named, pinned);
}

// Accepted forms have an http or https scheme in any letter case and a non-empty host. Rejected
// ones include no scheme, other schemes, an empty or port-only host, a space or newline, and
// strings shaped like command options or local paths.
TEST(ExtensionInstallerPlan, OnlyHttpAddressesAreFetched) {
    for (const char* ok : {"https://github.com/o/r", "http://127.0.0.1:8000/o/r", "HTTPS://H/x",
                           "https://user@host/x", "https://host"})
        EXPECT_TRUE(is_http_url(ok)) << ok;
    for (const char* bad : {"", "github.com/o/r", "file:///etc/passwd", "ftp://h/x", "https://",
                            "https:///path", "https://:80/x", "http://h/a b", "https://h/x\n",
                            "-o/tmp/x", "javascript:alert(1)", "C:\\repo"})
        EXPECT_FALSE(is_http_url(bad)) << bad;
}
