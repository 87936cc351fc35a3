/*
 * Turns parsed JSON into a HistoryItem and back. history_item_from_json sends an object to
 * from_object, which matches keys against kFields, and an array to from_array, which goes by
 * position. Both read each value through read_field, whose index picks the member and its reader,
 * and both check kRequired once the values are read. read_history_field gives the same per-field
 * read with a moved value, and the two to_json overloads write the eleven keys in field order, one
 * copying the texts and one moving them.
 */
#include "history/history_item.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string_view>

#include "text/json_describe.hpp"

namespace ombrevia {

namespace {

using nlohmann::json;

constexpr auto& kFields = kHistoryFields;
// Indexed like kFields, so true at 0, 3, 5 and 6 means id, timestamp, width and height must be
// present; any other member keeps its HistoryItem default, such as item_type "image".
constexpr std::array<bool, 11> kRequired = {true, false, false, true,  false, true,
                                            true, false, false, false, false};
constexpr std::string_view kStructName = "struct HistoryItem";

std::optional<std::string> read_text(const json& v, std::string& out) {
    if (!v.is_string())
        return invalid_type(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}

// Moves the string out of v through a reference to it, so a long text such as embedded media is
// not copied; v is left holding a moved-from string.
std::optional<std::string> read_text(json&& v, std::string& out) {
    if (!v.is_string())
        return invalid_type(v, "a string");
    out = std::move(v.get_ref<std::string&>());
    return std::nullopt;
}

template <class U>
std::optional<std::string> read_unsigned(const json& v, U& out, const char* name) {
    // nlohmann stores non-negative integers as unsigned, so every value from 0 up takes this
    // branch; 4294967296 for a u32 width is above max and is rejected, not truncated.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max())
            return invalid_value(v, name);
        out = static_cast<U>(n);
        return std::nullopt;
    }
    if (v.is_number_integer())
        return invalid_value(v, name); // only negatives arrive as signed
    // A float such as 512.0 or any non-number ends here as a type error.
    return invalid_type(v, name);
}

// Reads field i from v into item; an error text on failure. V is const json& or json&&.
template <class V> std::optional<std::string> read_field(std::size_t i, V&& v, HistoryItem& item) {
    // Index 10 and anything above it falls to default and is read as item_type; from_object and
    // from_array pass only indices below 11.
    switch (i) {
    case 0:
        return read_text(std::forward<V>(v), item.id);
    case 1:
        return read_text(std::forward<V>(v), item.prompt);
    case 2:
        return read_text(std::forward<V>(v), item.negative_prompt);
    case 3:
        // Numbers take the const overload even when V is json&&, as there is nothing to move.
        return read_unsigned(v, item.timestamp, "u64");
    case 4:
        return read_text(std::forward<V>(v), item.image_url);
    case 5:
        return read_unsigned(v, item.width, "u32");
    case 6:
        return read_unsigned(v, item.height, "u32");
    case 7:
        return read_text(std::forward<V>(v), item.audio_url);
    case 8:
        return read_text(std::forward<V>(v), item.video_url);
    case 9:
        return read_text(std::forward<V>(v), item.threed_url);
    default:
        return read_text(std::forward<V>(v), item.item_type);
    }
}

Result<HistoryItem> from_object(const json& object) {
    HistoryItem item;
    std::array<bool, 11> seen{};
    for (const auto& [key, value] : object.items()) {
        // The names are distinct, so at most one index matches a key; a key matching none is
        // skipped.
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (key != kFields[i])
                continue;
            // The first value that fails ends the read with the reader's text, and what was read
            // so far is dropped with item.
            if (auto err = read_field(i, value, item))
                return Err{*err};
            seen[i] = true;
        }
    }
    // Checked only after every present key has read, in field order:
    // {"id":"a","timestamp":1,"width":2} gives "missing field `height`".
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (kRequired[i] && !seen[i])
            return Err{"missing field `" + std::string(kFields[i]) + "`"};
    return item;
}

Result<HistoryItem> from_array(const json& array) {
    HistoryItem item;
    const std::size_t n = array.size();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        // A short array may end before an optional field but not before a required one: length 7
        // covers indices 0 to 6 and leaves 7 to 10 at their defaults, while length 6 fails at
        // height with "invalid length 6, expected struct HistoryItem with 11 elements".
        if (i >= n) {
            if (kRequired[i])
                return Err{"invalid length " + std::to_string(n) + ", expected " +
                           std::string(kStructName) + " with 11 elements"};
            continue;
        }
        if (auto err = read_field(i, array[i], item))
            return Err{*err};
    }
    // Tested after the fields, so an over-long array with a bad value among its first eleven
    // reports that value instead.
    if (n > kFields.size())
        return Err{"invalid length " + std::to_string(n) + ", expected fewer elements in array"};
    return item;
}

} // namespace

bool history_field_required(std::size_t index) {
    // An index past the table gives false instead of reading beyond it.
    return index < kRequired.size() && kRequired[index];
}

std::optional<std::string> read_history_field(std::size_t index, json&& value, HistoryItem& item) {
    return read_field(index, std::move(value), item);
}

Result<HistoryItem> history_item_from_json(const json& value) {
    if (value.is_object())
        return from_object(value);
    if (value.is_array())
        return from_array(value);
    return Err{invalid_type(value, kStructName)};
}

// ordered_json keeps insertion order, so the keys come out in the order of kHistoryFields.
nlohmann::ordered_json to_json(const HistoryItem& item) {
    nlohmann::ordered_json j;
    j["id"] = item.id;
    j["prompt"] = item.prompt;
    j["negative_prompt"] = item.negative_prompt;
    j["timestamp"] = item.timestamp;
    j["image_url"] = item.image_url;
    j["width"] = item.width;
    j["height"] = item.height;
    j["audio_url"] = item.audio_url;
    j["video_url"] = item.video_url;
    j["threed_url"] = item.threed_url;
    j["item_type"] = item.item_type;
    return j;
}

// Numbers are copied; the texts are moved, leaving item's strings moved-from.
nlohmann::ordered_json to_json(HistoryItem&& item) {
    nlohmann::ordered_json j;
    j["id"] = std::move(item.id);
    j["prompt"] = std::move(item.prompt);
    j["negative_prompt"] = std::move(item.negative_prompt);
    j["timestamp"] = item.timestamp;
    j["image_url"] = std::move(item.image_url);
    j["width"] = item.width;
    j["height"] = item.height;
    j["audio_url"] = std::move(item.audio_url);
    j["video_url"] = std::move(item.video_url);
    j["threed_url"] = std::move(item.threed_url);
    j["item_type"] = std::move(item.item_type);
    return j;
}

} // namespace ombrevia
