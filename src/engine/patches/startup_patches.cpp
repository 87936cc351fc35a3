/*
 * Runs the source patches once per engine start, and only when the embedded Python interpreter
 * exists. Under the VLM folder it patches audioldm2.py, then either runs the shipped patch script
 * with that interpreter or patches __init__.py inline. Under the ParlerTTS folder it patches the
 * node file and up to two copies of the config module. Each helper reads the file as UTF-8, skips
 * it when the marker is already there, and writes the result back. Read and write failures are
 * ignored, so any patch can silently stay undone.
 */
#include "engine/patches/startup_patches.hpp"

#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"
#include "engine/state/embedded_python.hpp"
#include "engine/state/engine_lines.hpp"
#include "engine/state/engine_root_path.hpp"
#include "platform/path_exists.hpp"
#include "platform/process_spawn.hpp"
#include "platform/program_folder.hpp"
#include "text/debug_quote.hpp"

namespace ombrevia {

namespace fs = std::filesystem;

namespace {

// Each marker is checked on the original text, so a file that already has one marker gets only the
// other patch. Line endings are not converted here.
void patch_audioldm2(AppHandle& app, const fs::path& file) {
    const auto read = read_utf8_text(file);
    if (!read)
        return;
    const bool device = !contains(*read, patches::kAudioDeviceMarker);
    const bool steps = !contains(*read, patches::kAudioStepsMarker);
    std::string text = *read;
    if (device) {
        emit_engine_stdout(app, "Applying startup compatibility patch to AudioLDM2 (device)...");
        text = patches::audioldm2_device_patch(text);
    }
    if (steps) {
        emit_engine_stdout(app,
                           "Applying startup compatibility patch to AudioLDM2 (steps/progress)...");
        text = patches::audioldm2_steps_patch(text);
    }
    // Writes only when at least one of the two patches ran.
    if (device || steps)
        (void)write_text(file, text);
}

// Waits for the script to finish, so the later patches never run alongside it. A spawn failure and
// the script's exit status are both ignored.
void run_vlm_script(AppHandle& app, const fs::path& python, const fs::path& script,
                    const fs::path& vlm) {
    emit_engine_stdout(app, "Applying stability patch to VLM_nodes via script...");
    platform::SpawnRequest request;
    request.program = python.string();
    request.args = {script.string(), vlm.string()};
    if (auto child = platform::spawn_process(request))
        (void)child->wait();
}

void patch_vlm_loader(AppHandle& app, const fs::path& file) {
    const auto read = read_utf8_text(file);
    // The marker is checked on the raw text, before CR LF is converted.
    if (!read || contains(*read, patches::kVlmLoaderMarker))
        return;
    // The text is converted to LF before patching, so the LF anchors can match; the written file
    // keeps LF endings.
    emit_engine_stdout(app, "Applying inline stability patch to VLM_nodes...");
    (void)write_text(file, patches::vlm_loader_patch(crlf_to_lf(*read)));
}

// The device patch is always applied, and the file is rewritten whenever the marker is missing,
// even if neither anchor was found.
void patch_parler_node(AppHandle& app, const fs::path& file) {
    const auto read = read_utf8_text(file);
    if (!read || contains(*read, patches::kParlerNodeMarker))
        return;
    emit_engine_stdout(app, "Applying stability patches to ParlerTTS nodes on startup...");
    std::string text = patches::parler_device_patch(*read);
    if (contains(text, patches::S3))
        text = patches::parler_snapshot_patch(text);
    (void)write_text(file, text);
}

// The marker is checked only after CR LF is converted, so a patched file with CR LF endings still
// counts as patched.
void patch_parler_config(AppHandle& app, const fs::path& file) {
    if (!platform::path_exists(file))
        return;
    const auto read = read_utf8_text(file);
    if (!read)
        return;
    const std::string text = crlf_to_lf(*read);
    if (contains(text, patches::kParlerConfigMarker))
        return;
    // The message goes out even when the anchors are missing and nothing is written.
    emit_engine_stdout(app, "Applying transformers compatibility patch v4 to " +
                                debug_quoted(file.string()));
    if (auto patched = patches::parler_config_patch(text))
        (void)write_text(file, *patched);
}

} // namespace

// Passes an empty path when the program folder is unknown, so the script is looked up relative to
// the working folder.
void apply_startup_patches(AppHandle& app, const std::string& root,
                           const PatchedExtensions& extensions) {
    auto folder = platform::program_folder();
    apply_startup_patches(app, root, extensions, folder ? *folder : fs::path());
}

void apply_startup_patches(AppHandle& app, const std::string& root_text,
                           const PatchedExtensions& extensions, const fs::path& program_folder) {
    const EngineRoot root(root_text);
    const fs::path python = find_embedded_python(root.path());
    // Without the interpreter, even the inline patches are skipped.
    if (!platform::path_exists(python))
        return;
    const fs::path script = program_folder / "scripts" / "patch_vlm.py";
    const fs::path custom_nodes = root.custom_nodes();

    const fs::path vlm = custom_nodes / extensions.vlm_nodes;
    if (platform::path_exists(vlm)) {
        patch_audioldm2(app, vlm / "nodes" / "audioldm2.py");
        // The script, when shipped, knows better than the inline patch.
        if (platform::path_exists(script))
            run_vlm_script(app, python, script, vlm);
        else
            patch_vlm_loader(app, vlm / "__init__.py");
    }

    const fs::path parler = custom_nodes / extensions.parler_tts;
    if (platform::path_exists(parler)) {
        patch_parler_node(app, parler / "parler_tts_node.py");
        // The extension's own copy is always tried, because patch_parler_config checks that it
        // exists. The installed package's copy is added only when it exists.
        std::vector<fs::path> configs{parler / "parler_tts" / "configuration_parler_tts.py"};
        const fs::path package_config = root.python_folder() / "Lib" / "site-packages" /
                                        "parler_tts" / "configuration_parler_tts.py";
        if (platform::path_exists(package_config))
            configs.push_back(package_config);
        for (const auto& config : configs)
            patch_parler_config(app, config);
    }
}

} // namespace ombrevia
