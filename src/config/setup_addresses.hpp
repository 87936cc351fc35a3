#pragma once
// Where the engine set-up fetches from: the engine release, the extensions' repositories, the
// PyTorch wheel indexes and the CPU wheel index, and the tree id and content digests the
// fetched archives must match. Defaults from the table of outside sources; each can be replaced
// through its environment variable, which is how the tests use servers and archives of their own.
#include <optional>
#include <string>

#include "config/outside_sources.hpp"

namespace ombrevia {

struct SetupAddresses {
    // Ends with "/": the archive name is appended. Kept for the Windows form's command texts.
    std::string release_download;  // OMBREVIA_RELEASE_DOWNLOAD_URL
    std::string vlm_nodes_repo;    // OMBREVIA_VLM_NODES_REPO_URL
    std::string parler_tts_repo;   // OMBREVIA_PARLER_TTS_REPO_URL
    std::string animatediff_repo;  // OMBREVIA_ANIMATEDIFF_REPO_URL
    std::string video_helper_repo; // OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL
    std::string triposr_repo;      // OMBREVIA_TRIPOSR_REPO_URL
    std::string cpu_wheel_index;   // OMBREVIA_CPU_WHEEL_INDEX_URL
    // A pinned source release archive of the engine; its last path part names the file.
    std::string engine_source;    // OMBREVIA_ENGINE_SOURCE_URL
    std::string torch_cpu_index;  // OMBREVIA_TORCH_CPU_INDEX_URL
    std::string torch_cuda_index; // OMBREVIA_TORCH_CUDA_INDEX_URL

    // git's id of the engine source's tree, which the unpacked release must have: always
    // checked, the variable can only replace it.
    std::string engine_source_tree{kEngineSource.tree}; // OMBREVIA_ENGINE_SOURCE_TREE

    // What each unpacked archive's content must hash to; none: it is not checked so.
    std::optional<std::string> engine_source_digest; // OMBREVIA_ENGINE_SOURCE_DIGEST
    std::optional<std::string> vlm_nodes_digest;     // OMBREVIA_VLM_NODES_DIGEST
    std::optional<std::string> parler_tts_digest;    // OMBREVIA_PARLER_TTS_DIGEST
    std::optional<std::string> animatediff_digest;   // OMBREVIA_ANIMATEDIFF_DIGEST
    std::optional<std::string> video_helper_digest;  // OMBREVIA_VIDEO_HELPER_SUITE_DIGEST
    std::optional<std::string> triposr_digest;       // OMBREVIA_TRIPOSR_DIGEST
};

SetupAddresses setup_addresses_from_environment();

} // namespace ombrevia
