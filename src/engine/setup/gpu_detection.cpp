/*
 * Picks the display adapter that decides the portable engine archive, and gives it as two JSON
 * fields. Text is decoded with replacement so that upper-casing and trimming work on code points.
 * A name that contains kNvidia after upper-casing selects kPortableNvidia, any other kPortableCpu.
 */
#include "engine/setup/gpu_detection.hpp"

#include "base/utf8.hpp"
#include "config/outside_sources.hpp"
#include "platform/unicode_text.hpp"

namespace ombrevia {

namespace {

constexpr std::u32string_view kNvidia = U"NVIDIA";

bool mentions_nvidia(std::u32string_view text) {
    return platform::to_upper(text).find(kNvidia) != std::u32string::npos;
}

} // namespace

bool is_nvidia_adapter(std::string_view gpu_name) {
    return mentions_nvidia(decode_utf8_lossy(gpu_name));
}

nlohmann::json to_json(const GpuInfo& info) {
    return {{"gpu_name", info.gpu_name}, {"recommended_asset", info.recommended_asset}};
}

// Splits on '\n' and trims each line. The first line that mentions kNvidia wins at once; otherwise
// the first non-empty line is kept. With two lines where only the second mentions it in lower
// case, that trimmed second line is chosen; empty output keeps "Other/CPU" and the CPU asset.
GpuInfo choose_gpu(std::string_view query_output) {
    const std::u32string text = decode_utf8_lossy(query_output);
    std::u32string name = U"Other/CPU";
    bool from_output = false;
    std::u32string_view rest = text;
    while (!rest.empty()) {
        const auto newline = rest.find(U'\n');
        std::u32string_view line = rest.substr(0, newline);
        rest =
            newline == std::u32string_view::npos ? std::u32string_view{} : rest.substr(newline + 1);
        line = platform::trim_white_space(line);
        if (line.empty())
            continue;
        if (mentions_nvidia(line)) {
            name = line;
            break;
        }
        if (!from_output) {
            name = line;
            from_output = true;
        }
    }
    return {encode_utf8(name),
            std::string(mentions_nvidia(name) ? kPortableNvidia.name : kPortableCpu.name)};
}

// A listing that fails passes its error on; a listing that succeeds always yields a choice.
Result<GpuInfo> get_hardware_info(const platform::DisplayAdapterSources& sources) {
    auto listing = platform::list_display_adapters(sources);
    if (!listing)
        return Err{listing.error()};
    return choose_gpu(*listing);
}

} // namespace ombrevia
