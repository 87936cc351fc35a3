#pragma once
// A history entry of an image, as the history tests make them: an id, a time and 512 × 512.
#include <cstdint>
#include <string>

#include "history/history_store.hpp"

namespace ombrevia::test {

inline HistoryItem history_entry(const std::string& id, std::uint64_t timestamp = 1) {
    HistoryItem item;
    item.id = id;
    item.timestamp = timestamp;
    item.width = 512;
    item.height = 512;
    return item;
}

} // namespace ombrevia::test
