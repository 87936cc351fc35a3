#pragma once
// One finished generation as the page saves it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/result.hpp"

namespace ombrevia {

struct HistoryItem {
    std::string id;
    std::string prompt;
    std::string negative_prompt;
    std::uint64_t timestamp = 0;
    std::string image_url;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string audio_url;
    std::string video_url;
    std::string threed_url;
    std::string item_type = "image";

    bool operator==(const HistoryItem&) const = default;
};

// From a JSON object (fields by name; unknown keys skipped) or array (fields by position).
// The error text is the reader's reason, e.g. "missing field `width`".
Result<HistoryItem> history_item_from_json(const nlohmann::json& value);

// All 11 keys in field order.
nlohmann::ordered_json to_json(const HistoryItem& item);

} // namespace ombrevia
