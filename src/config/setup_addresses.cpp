/*
 * Fills SetupAddresses from environment variables, each falling back to the pinned table or a
 * fixed public index. The addresses and the engine's tree id are plain strings. A digest is left
 * empty only when neither its variable nor the table gives one. Finally, the release folder is
 * made to end in "/".
 */
#include "config/setup_addresses.hpp"

#include <cstdlib>

#include "config/outside_sources.hpp"

namespace ombrevia {

namespace {

std::string from_env(const char* name, std::string_view fallback) {
    // Unlike the outside-addresses reader, this keeps trailing slashes. An unset or empty variable
    // yields the fallback.
    const char* value = std::getenv(name);
    return value && *value ? value : std::string(fallback);
}

// A variable can give a digest where the table has none or replace the table's, never take
// the check away.
std::optional<std::string> digest_from_env(const char* name, const OutsideSource& source) {
    // An empty variable falls back to the table, so a variable cannot clear a digest. The engine
    // source has no digest in the table, so it gets one only when its variable is set.
    std::string digest = from_env(name, source.digest);
    if (digest.empty())
        return std::nullopt;
    return digest;
}

} // namespace

SetupAddresses setup_addresses_from_environment() {
    // This is aggregate initialisation, so these values must stay in the order of SetupAddresses'
    // fields. The engine tree set here replaces the field's default.
    SetupAddresses a{
        from_env("OMBREVIA_RELEASE_DOWNLOAD_URL", portable_release_folder()),
        from_env("OMBREVIA_VLM_NODES_REPO_URL", kVlmNodes.repository),
        from_env("OMBREVIA_PARLER_TTS_REPO_URL", kParlerTts.repository),
        from_env("OMBREVIA_ANIMATEDIFF_REPO_URL", kAnimateDiff.repository),
        from_env("OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL", kVideoHelperSuite.repository),
        from_env("OMBREVIA_TRIPOSR_REPO_URL", kTripoSr.repository),
        from_env("OMBREVIA_CPU_WHEEL_INDEX_URL",
                 "https://abetlen.github.io/llama-cpp-python/whl/cpu"),
        from_env("OMBREVIA_ENGINE_SOURCE_URL", engine_source_address()),
        from_env("OMBREVIA_TORCH_CPU_INDEX_URL", "https://download.pytorch.org/whl/cpu"),
        from_env("OMBREVIA_TORCH_CUDA_INDEX_URL", "https://download.pytorch.org/whl/cu128"),
        from_env("OMBREVIA_ENGINE_SOURCE_TREE", kEngineSource.tree),
        digest_from_env("OMBREVIA_ENGINE_SOURCE_DIGEST", kEngineSource),
        digest_from_env("OMBREVIA_VLM_NODES_DIGEST", kVlmNodes),
        digest_from_env("OMBREVIA_PARLER_TTS_DIGEST", kParlerTts),
        digest_from_env("OMBREVIA_ANIMATEDIFF_DIGEST", kAnimateDiff),
        digest_from_env("OMBREVIA_VIDEO_HELPER_SUITE_DIGEST", kVideoHelperSuite),
        digest_from_env("OMBREVIA_TRIPOSR_DIGEST", kTripoSr),
    };
    // The archive name is appended to it, so an override without the final "/" still works.
    if (!a.release_download.ends_with('/'))
        a.release_download.push_back('/');
    return a;
}

} // namespace ombrevia
