#include "engine/patches/patch_catalogue.hpp"
#include "engine/patches/text_patch.hpp"

namespace ombrevia::patches {

namespace {

// The requirements check and the llama installation fail on the embedded interpreter; both are
// skipped. These two lines are fixed texts.
constexpr std::string_view kRequirementsSkipped =
    "def check_requirements_installed(requirements_path):\n"
    "    return  # Ombrevia-Patched-v3";
constexpr std::string_view kLlamaSkipped =
    "    pass  # install_llama disabled # Ombrevia-Patched-v3";

// One node module that fails to import must not take the others with it.
constexpr std::string_view kGuardedLoop = R"py(for module_name in node_list:
    try:
        imported_module = importlib.import_module(f".nodes.{module_name}", __name__)
        NODE_CLASS_MAPPINGS = {**NODE_CLASS_MAPPINGS, **imported_module.NODE_CLASS_MAPPINGS}
        NODE_DISPLAY_NAME_MAPPINGS = {**NODE_DISPLAY_NAME_MAPPINGS, **imported_module.NODE_DISPLAY_NAME_MAPPINGS}
    except Exception as e:
        print(f"[Ombrevia] Skipping failed node: {module_name} -> {e}"))py";

} // namespace

std::string vlm_loader_patch(std::string_view text) {
    std::string out = replace_all(text, S5, kRequirementsSkipped);
    out = replace_all(out, S6, kLlamaSkipped);
    if (contains(out, M2))
        return replace_all(out, M2, kGuardedLoop);
    if (contains(out, M3))
        return replace_all(out, M3, kGuardedLoop);
    return out;
}

std::string vlm_installer_patch(std::string_view text) {
    // Earlier patched forms back to the extension's own text first. S9 holds S8, so S9 goes
    // before S8: the other way round S8's step would strip S9 to "# install_llama(...)" and
    // every run would add one more "# ".
    std::string out = replace_all(text, M4, S5);
    out = replace_all(out, M5, S5);
    out = replace_all(out, S9, S7);
    out = replace_all(out, S8, S7);
    out = replace_all(out, M6, M2);
    out = replace_all(out, M7, M2);
    // Then the installer's forms.
    out = replace_all(out, S5, M5);
    out = replace_all(out, S7, S9);
    return replace_all(out, M2, M6);
}

} // namespace ombrevia::patches
