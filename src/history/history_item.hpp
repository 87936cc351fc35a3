#pragma once
// One finished generation as the page saves it.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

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

// The keys in field order; the positional form follows the same order.
inline constexpr std::array<std::string_view, 11> kHistoryFields = {
    "id",     "prompt",    "negative_prompt", "timestamp",  "image_url", "width",
    "height", "audio_url", "video_url",       "threed_url", "item_type"};

// id, timestamp, width and height have no default.
bool history_field_required(std::size_t index);

// Stores value as field index of item (a string is moved, not copied); the reader's reason
// when the value does not fit the field. For readers that see the fields one at a time.
std::optional<std::string> read_history_field(std::size_t index, nlohmann::json&& value,
                                              HistoryItem& item);

// All 11 keys in field order.
nlohmann::ordered_json to_json(const HistoryItem& item);
// The same, moving the texts instead of copying them: entries carry their media.
nlohmann::ordered_json to_json(HistoryItem&& item);

} // namespace ombrevia
