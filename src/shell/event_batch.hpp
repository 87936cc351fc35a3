#pragma once
// The events queued for the page since the last delivery, kept as the one script that hands
// them all to the listeners, oldest first. Each event is encoded by whoever adds it; the
// script is always whole, so taking it costs the main thread nothing.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ombrevia::shell {

// One event's part of a batch: its name and payload as JSON texts, comma-separated.
std::string encode_event(std::string_view event, const nlohmann::ordered_json& payload);

class EventBatch {
  public:
    // Appends one encoded event behind the others.
    void add(std::string_view encoded);
    // The script (empty when nothing was added), and an empty batch in its place.
    std::string take();

  private:
    std::string script_;
};

} // namespace ombrevia::shell
