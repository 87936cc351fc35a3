/*
 * Builds the download-progress JSON and thins progress events to about one per percentage point.
 */
#include "engine/models/download_progress.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ombrevia {

double json_number_of(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return std::strtod(text, nullptr);
}

nlohmann::ordered_json to_json(const DownloadProgress& progress) {
    nlohmann::ordered_json j;
    j["model_id"] = progress.model_id;
    j["total"] = progress.total;
    j["downloaded"] = progress.downloaded;
    j["percentage"] = json_number_of(progress.percentage);
    return j;
}

std::optional<float> ProgressThinner::add(std::uint64_t piece) {
    downloaded_ += piece;
    if (total_ == 0)
        return std::nullopt;
    const float p = static_cast<float>(downloaded_) / static_cast<float>(total_) * 100.0f;
    // The first piece always passes, since the last percentage starts at -1. With total 1000 and
    // pieces of 5 bytes, 0.5% is announced, 1.0% skipped, 1.5% announced.
    if (downloaded_ != total_ && std::fabs(p - last_percentage_) < 1.0f)
        return std::nullopt;
    last_percentage_ = p;
    return p;
}

} // namespace ombrevia
