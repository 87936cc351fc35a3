/*
 * Gathers the addresses used by setup. Each one comes from its environment variable when that
 * variable is set and non-empty, otherwise from a built-in default. The release download base is
 * then made to end in "/".
 */
#include "lib/setup_addresses.hpp"

#include <cstdlib>

namespace ombrevia {

namespace {

// An unset or empty variable falls back, so setting one to "" cannot blank an address.
std::string from_env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

} // namespace

SetupAddresses setup_addresses_from_environment() {
    // Aggregate initialization is positional: this order must match the member order of
    // SetupAddresses, or addresses land in the wrong fields.
    SetupAddresses a{
        from_env("OMBREVIA_RELEASE_DOWNLOAD_URL",
                 "https://github.com/comfyanonymous/ComfyUI/releases/latest/download/"),
        from_env("OMBREVIA_VLM_NODES_REPO_URL", "https://github.com/gokayfem/ComfyUI_VLM_nodes"),
        from_env("OMBREVIA_PARLER_TTS_REPO_URL", "https://github.com/smthemex/ComfyUI_ParlerTTS"),
        from_env("OMBREVIA_ANIMATEDIFF_REPO_URL",
                 "https://github.com/Kosinkadink/ComfyUI-AnimateDiff-Evolved"),
        from_env("OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL",
                 "https://github.com/Kosinkadink/ComfyUI-VideoHelperSuite"),
        from_env("OMBREVIA_TRIPOSR_REPO_URL",
                 "https://github.com/flowtyone/ComfyUI-Flowty-TripoSR"),
        from_env("OMBREVIA_CPU_WHEEL_INDEX_URL",
                 "https://abetlen.github.io/llama-cpp-python/whl/cpu"),
        from_env("OMBREVIA_ENGINE_SOURCE_URL",
                 "https://github.com/comfyanonymous/ComfyUI/archive/refs/tags/v0.3.64.tar.gz"),
        from_env("OMBREVIA_TORCH_CPU_INDEX_URL", "https://download.pytorch.org/whl/cpu"),
        from_env("OMBREVIA_TORCH_CUDA_INDEX_URL", "https://download.pytorch.org/whl/cu128"),
    };
    // The archive name is appended to it, so an override without the final "/" still works.
    if (!a.release_download.ends_with('/'))
        a.release_download.push_back('/');
    return a;
}

} // namespace ombrevia
