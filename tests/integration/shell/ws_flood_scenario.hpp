#pragma once
// The real window and the real engine relay against a stand-in engine that floods its WebSocket
// with progress messages faster than the page takes them in (tests/support/ws_flood_engine.py,
// on the engine port: run it in a namespace of its own). The page's listener counts them and
// checks their order; the resident memory of this process and of its web process is sampled all
// along. Memory that grows past the limit ends the flood at once, so that a run that would grow
// without bound fails before it takes the machine's memory.
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ombrevia::test {

// What a page that works through some 100,000 messages a second leaves to its collector between
// two collections reaches 250 MiB; a backlog that grows passes it within half a minute.
inline constexpr std::size_t kFloodGrowthLimitKib = 512 * 1024;

struct FloodLoad {
    int rate = 100000; // messages a second offered
    std::chrono::seconds length{60};
    // Steps of work the page's listener does per message. The default makes the page far slower
    // than the relay, so that the flood outpaces the page: with a cheap listener the relay's own
    // pace is the limit, and little would pile up before the page even without a bound.
    int work = 20000;
};

struct FloodOutcome {
    // {"received", "outOfOrder", "sent": {"count", "seconds", "send_wait_seconds"}, "ms"} from
    // the page; nullopt when it did not report.
    std::optional<nlohmann::json> report;
    std::string error;           // what went wrong before the flood, "" when nothing did
    bool cut_short = false;      // memory grew past the limit
    double seconds_to_limit = 0; // from the flood's start, when cut short
    std::size_t program_start_kib = 0, program_peak_kib = 0;
    std::size_t web_start_kib = 0, web_peak_kib = 0;

    std::size_t program_growth_kib() const { return program_peak_kib - program_start_kib; }
    std::size_t web_growth_kib() const { return web_peak_kib - web_start_kib; }
    // "program 120 MiB at most (+8), web process 300 MiB at most (+40)", and when it was cut
    // short.
    std::string memory_text() const;
};

FloodOutcome run_ws_flood(const FloodLoad& load);

} // namespace ombrevia::test
