/*
 * Builds the ordered plan of pip runs and source patches that follows an extension's placement.
 * installer_steps always begins with three shared runs. It then adds groups keyed by exact folder
 * name: the kParlerTts libraries and patch, the kVlmNodes music libraries and loader patch, a
 * group common to those two that ends in the audioldm2 patch, and single runs for
 * kVideoHelperSuite and kTripoSr. Pinned versions come from requirement() on the package
 * constants.
 */
#include "engine/setup/extension_installer_plan.hpp"

#include "config/outside_sources.hpp"
#include "config/pinned_packages.hpp"

namespace ombrevia {

namespace {

using Args = std::vector<std::string>;

// Puts "-m pip install" before the packages so that the args follow the interpreter's path;
// in_folder defaults to true. E.g. run(line, {"trimesh"}) gives args "-m", "pip", "install",
// "trimesh".
PackageRun run(std::optional<std::string> line, Args packages, bool in_folder = true) {
    Args args{"-m", "pip", "install"};
    args.insert(args.end(), packages.begin(), packages.end());
    return {std::move(line), std::move(args), in_folder};
}

} // namespace

std::vector<InstallerStep> installer_steps(std::string_view folder,
                                           std::string_view cpu_wheel_index) {
    const std::string name(folder);
    const bool parler = folder == kParlerTts.name;
    const bool vlm = folder == kVlmNodes.name;
    // These three runs come first for every folder, including the video and 3D ones.
    std::vector<InstallerStep> steps{
        run("Installing build tools and dependencies...",
            {"--upgrade", "pip", "meson", "meson-python", "maturin", "--prefer-binary"}),
        // Named for the VLM pack whatever the folder: these serve its nodes.
        run("Installing core dependencies for " + std::string(kVlmNodes.name) + "...",
            {"timm", "sentencepiece", "py-cpuinfo", "--prefer-binary", "--only-binary", ":all:"}),
        run(std::nullopt, {"llama-cpp-python", "--prefer-binary", "--extra-index-url",
                           std::string(cpu_wheel_index)}),
    };
    if (parler) {
        steps.push_back(run("Configuring ParlerTTS and installing specific AI libraries...",
                            {"soundfile", "scipy", "einops", "librosa", "flatten_dict", "julius",
                             "ffmpy", "importlib-resources", "tensorboard", "randomname", "argbind",
                             "--prefer-binary"}));
        // --force-reinstall with --no-deps reinstalls exactly these pinned versions without pip
        // adding or changing their dependencies.
        steps.push_back(run(std::nullopt, {"--force-reinstall", requirement(kTransformers),
                                           requirement(kTokenizers), requirement(kHuggingfaceHub),
                                           requirement(kDiffusers), "parler-tts", "--no-deps",
                                           "--prefer-binary"}));
        // The node patch comes after both package runs of this group.
        steps.push_back(InstallerPatch::parler_node);
    }
    if (vlm) {
        // What the music nodes import that the engine's own requirements leave out: the node
        // module does not load without soundfile, and its pipeline comes from diffusers. The
        // pack's own requirements check is patched away, so nothing else brings them when the
        // voice pack is not installed. With their dependencies: soundfile needs cffi.
        steps.push_back(run("Installing the music nodes' libraries for " + name + "...",
                            {requirement(kDiffusers), "soundfile", "--prefer-binary"}));
        steps.push_back(InstallerPatch::vlm_loader);
    }
    // Both runs here pass false, so they start in the program's own working folder rather than the
    // extension's.
    if (parler || vlm) {
        steps.push_back(run("Installing core libraries for " + name + "...",
                            {"--upgrade", "pip", "--prefer-binary"}, false));
        steps.push_back(run("Ensuring extra dependencies for " + name + "...",
                            {requirement(kTransformers), requirement(kTokenizers), "accelerate",
                             "descript-audiotools", "huggingface_hub", "safetensors", "--no-deps",
                             "--prefer-binary", "--only-binary", ":all:"},
                            false));
        // The audioldm2 patch is the last step for both folders.
        steps.push_back(InstallerPatch::audioldm2);
    }
    // Folders that match no name get only the three shared runs.
    if (folder == kVideoHelperSuite.name)
        steps.push_back(
            run("Installing dependencies for VideoHelperSuite...",
                {"opencv-python-headless", "imageio", "imageio-ffmpeg", "--prefer-binary"}));
    if (folder == kTripoSr.name)
        steps.push_back(run("Installing dependencies for TripoSR...",
                            {"trimesh", "omegaconf", "einops", "rembg", "--prefer-binary"}));
    return steps;
}

} // namespace ombrevia
