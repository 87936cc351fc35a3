#pragma once
// The events queued for the page since the last delivery, kept as scripts that hand them to the
// listeners, oldest first. Each event is encoded by whoever adds it; the scripts are always
// whole, so taking them costs the main thread nothing.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ombrevia::shell {

// One event's part of a batch: its name and payload as JSON texts, comma-separated.
std::string encode_event(std::string_view event, const nlohmann::ordered_json& payload);

// The page hands out a script's events in one go, so a script's size bounds how long the page
// is held by one: about 500 log lines.
inline constexpr std::size_t kEventScriptLimit = 64 * 1024;

// Ends the script's batch with its number, which the page reports back once it has handed the
// batch out.
void number_script(std::string& script, std::uint64_t number);

class EventBatch {
  public:
    explicit EventBatch(std::size_t script_limit = kEventScriptLimit) : limit_(script_limit) {}

    // Appends one encoded event behind the others; a new script starts where the last would
    // outgrow the limit (an event larger than it has a script of its own).
    void add(std::string_view encoded);
    // The scripts, oldest first (none when nothing was added), and an empty batch in their place.
    std::vector<std::string> take();

  private:
    std::size_t limit_;
    std::vector<std::string> scripts_;
};

} // namespace ombrevia::shell
