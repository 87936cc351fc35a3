#pragma once
// download_model: fetches one model file into the engine's model folders, announcing its
// progress as "download-progress" events while it runs. Blocking: run it as a task.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/download_stream.hpp"

namespace ombrevia {

class AppHandle;
struct EngineManager;

struct ModelDownload {
    std::int32_t model_id = 0;
    std::string url;
    std::string file_name;                 // one plain name
    std::optional<std::string> sub_folder; // below "ComfyUI/models"; "checkpoints" when absent
};

inline constexpr std::uint64_t kSmallestModelSize = 1'048'576;

Result<void> download_model(AppHandle& app, EngineManager& state, const ModelDownload& download,
                            const DownloadLimits& limits = {});

} // namespace ombrevia
