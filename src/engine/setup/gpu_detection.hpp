#pragma once
// Which video adapter matters for the engine, and the portable engine archive that suits it.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/display_adapters.hpp"

namespace ombrevia {

struct GpuInfo {
    std::string gpu_name;
    std::string recommended_asset;
    bool operator==(const GpuInfo&) const = default;
};

nlohmann::json to_json(const GpuInfo& info);

// The adapter test behind the archive choice: the name, fully upper-cased, contains "NVIDIA".
bool is_nvidia_adapter(std::string_view gpu_name);

// The first adapter line that mentions NVIDIA in any letter case, else the first non-empty one,
// else "Other/CPU"; from the query's output, decoded as UTF-8 with replacement.
GpuInfo choose_gpu(std::string_view query_output);

// Fails only when the adapter query cannot be run.
Result<GpuInfo> get_hardware_info(const platform::DisplayAdapterSources& sources = {});

} // namespace ombrevia
