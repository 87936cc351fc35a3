#pragma once
// The texts that the start-up patcher and the extension installer look for in the extension
// sources, and the patches built on them. Multi-line anchors are joined by single LFs.
#include <optional>
#include <string>
#include <string_view>

namespace ombrevia::patches {

// clang-format off
// Markers: a start-up patch is applied only while its marker is missing.
inline constexpr std::string_view kAudioDeviceMarker = "get_device_capability";
inline constexpr std::string_view kAudioStepsMarker = "progress_callback";
inline constexpr std::string_view kVlmLoaderMarker = "# Ombrevia-Patched-v3";
inline constexpr std::string_view kParlerNodeMarker = "local_dir_use_symlinks";
inline constexpr std::string_view kParlerConfigMarker = "Compatibility fix v4";

// Single-line anchors.
inline constexpr std::string_view S1 =
    "self.device = \"cuda\" if torch.cuda.is_available() else \"cpu\"";
inline constexpr std::string_view S2 =
    "device = \"cuda:0\" if torch.cuda.is_available() else \"cpu\"";
inline constexpr std::string_view S3 = "repo_id = PureWindowsPath(repo_id).as_posix()";
inline constexpr std::string_view S4 =
    "model = ParlerTTSForConditionalGeneration.from_pretrained(repo_id).to(device)";
inline constexpr std::string_view S5 = "def check_requirements_installed(requirements_path):";
inline constexpr std::string_view S6 = "    install_llama(system_info)";
inline constexpr std::string_view S7 = "install_llama(system_info)";
inline constexpr std::string_view S8 =
    "install_llama(system_info) # Patched by Ombrevia for Python 3.13 stability v2";
inline constexpr std::string_view S9 =
    "# install_llama(system_info) # Patched by Ombrevia for Python 3.13 stability v2";

// AudioLDM2 generation block.
inline constexpr std::string_view M1 = "        # Generate audio\n"
                                       "        waveforms = self.pipeline(\n"
                                       "            text,\n"
                                       "            audio_length_in_s=duration,\n"
                                       "            guidance_scale=guidance_scale,\n"
                                       "            num_inference_steps=200,\n"
                                       "            negative_prompt=negative_prompt,\n"
                                       "            num_waveforms_per_prompt=n_candidates,\n"
                                       "            generator=self.generator,\n"
                                       "        )[\"audios\"]";

// Module loop, five-line form (with an empty line) and four-line form.
inline constexpr std::string_view M2 = "for module_name in node_list:\n"
                                       "    imported_module = importlib.import_module(f\".nodes.{module_name}\", __name__)\n"
                                       "\n"
                                       "    NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}\n"
                                       "    NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}";
inline constexpr std::string_view M3 = "for module_name in node_list:\n"
                                       "    imported_module = importlib.import_module(f\".nodes.{module_name}\", __name__)\n"
                                       "    NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}\n"
                                       "    NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}";

// Requirements check, older patched form and installer's patched form.
inline constexpr std::string_view M4 = "def check_requirements_installed(requirements_path):\n"
                                       "    # Patched by Ombrevia for Python 3.13 stability v2\n"
                                       "    return";
inline constexpr std::string_view M5 =
    "def check_requirements_installed(requirements_path):\n"
    "    return # Patched by Ombrevia for Python 3.13 stability v2";

// Module loop, installer's patched form.
inline constexpr std::string_view M6 =
    "for module_name in node_list:\n"
    "    try:\n"
    "        imported_module = importlib.import_module(f\".nodes.{module_name}\", __name__)\n"
    "        NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}\n"
    "        NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}\n"
    "    except Exception as e:\n"
    "        print(f\"[Ombrevia VLM Patch] Failed to load node {module_name}: {e}\")";

// Module loop, older patched form; line 5 ends with one space.
inline constexpr std::string_view M7 =
    "# Patched by Ombrevia for Python 3.13 stability v2\n"
    "for module_name in node_list:\n"
    "    try:\n"
    "        # Patched: imported_module = importlib.import_module(f\".nodes.{module_name}\", __name__)\n"
    "        # Patched: \n"
    "        # Patched: NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}\n"
    "        # Patched: NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}\n"
    "        imported_module = importlib.import_module(f\".nodes.{module_name}\", __name__)\n"
    "        NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}\n"
    "        NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}\n"
    "    except Exception as e:\n"
    "        print(f'[Ombrevia Patch] Skipping failed node import: {module_name} -> {e}')\n"
    "        pass";

// clang-format on

// AudioLDM2 node file: the device choice by compute capability, the step count and progress.
std::string audioldm2_device_patch(std::string_view text);
std::string audioldm2_steps_patch(std::string_view text);

// VLM loader file: the start-up form (marked) and the installer's sequence (unmarked).
std::string vlm_loader_patch(std::string_view text);
std::string vlm_installer_patch(std::string_view text);

// ParlerTTS node file.
std::string parler_device_patch(std::string_view text);
std::string parler_snapshot_patch(std::string_view text);
std::string parler_local_model_patch(std::string_view text);

// ParlerTTS config file: the constructor spliced in; nothing when an anchor is missing.
std::optional<std::string> parler_config_patch(std::string_view text);

} // namespace ombrevia::patches
