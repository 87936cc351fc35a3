#include <gtest/gtest.h>

#include "engine/setup/extension_installer.hpp"
#include "engine/setup/extension_installer_plan.hpp"

using namespace ombrevia;

namespace {

// A compact view of a plan: "run:{line}|{args}|{folder or own}" and "patch:{name}".
std::vector<std::string> describe(const std::vector<InstallerStep>& steps) {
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

const std::string A = "run:Installing build tools and dependencies...|-m pip install --upgrade pip "
                      "meson meson-python maturin --prefer-binary|folder";
const std::string B = "run:Installing core dependencies for ComfyUI_VLM_nodes...|-m pip install "
                      "timm sentencepiece py-cpuinfo --prefer-binary --only-binary :all:|folder";
const std::string C = "run:-|-m pip install llama-cpp-python --prefer-binary --extra-index-url "
                      "https://wheels.example/cpu|folder";
const std::string D =
    "run:Configuring ParlerTTS and installing specific AI libraries...|-m pip install soundfile "
    "scipy einops librosa flatten_dict julius ffmpy importlib-resources tensorboard randomname "
    "argbind --prefer-binary|folder";
const std::string E = "run:-|-m pip install --force-reinstall transformers==4.46.1 "
                      "tokenizers==0.20.3 huggingface-hub==0.26.2 diffusers==0.31.0 parler-tts "
                      "--no-deps --prefer-binary|folder";
std::string F(const std::string& f) {
    return "run:Installing core libraries for " + f +
           "...|-m pip install --upgrade pip --prefer-binary|own";
}
std::string G(const std::string& f) {
    return "run:Ensuring extra dependencies for " + f +
           "...|-m pip install transformers==4.46.1 tokenizers==0.20.3 accelerate "
           "descript-audiotools huggingface_hub safetensors --no-deps --prefer-binary "
           "--only-binary :all:|own";
}
const std::string H = "run:Installing dependencies for VideoHelperSuite...|-m pip install "
                      "opencv-python-headless imageio imageio-ffmpeg --prefer-binary|folder";
const std::string I = "run:Installing dependencies for TripoSR...|-m pip install trimesh "
                      "omegaconf einops rembg --prefer-binary|folder";

} // namespace

TEST(ExtensionInstallerPlan, StepsPerFolder) {
    struct Case {
        std::string folder;
        std::vector<std::string> steps;
    };
    for (const Case& c : std::vector<Case>{
             {"ComfyUI_ParlerTTS",
              {A, B, C, D, E, "patch:parler_node", F("ComfyUI_ParlerTTS"), G("ComfyUI_ParlerTTS"),
               "patch:audioldm2"}},
             {"ComfyUI_VLM_nodes",
              {A, B, C, "patch:vlm_loader", F("ComfyUI_VLM_nodes"), G("ComfyUI_VLM_nodes"),
               "patch:audioldm2"}},
             {"ComfyUI-AnimateDiff-Evolved", {A, B, C}},
             {"ComfyUI-VideoHelperSuite", {A, B, C, H}},
             {"ComfyUI-TripoSR", {A, B, C, I}},
             {"comfyui_vlm_nodes", {A, B, C}},
             {"ComfyUI_ParlerTTS ", {A, B, C}},
         })
        EXPECT_EQ(describe(installer_steps(c.folder, "https://wheels.example/cpu")), c.steps)
            << c.folder;
}

TEST(ExtensionInstallerPlan, OnlyHttpAddressesAreFetched) {
    for (const char* ok : {"https://github.com/o/r", "http://127.0.0.1:8000/o/r", "HTTPS://H/x",
                           "https://user@host/x", "https://host"})
        EXPECT_TRUE(is_http_url(ok)) << ok;
    for (const char* bad : {"", "github.com/o/r", "file:///etc/passwd", "ftp://h/x", "https://",
                            "https:///path", "https://:80/x", "http://h/a b", "https://h/x\n",
                            "-o/tmp/x", "javascript:alert(1)", "C:\\repo"})
        EXPECT_FALSE(is_http_url(bad)) << bad;
}
