// The figures of a minute's WebSocket flood, 100,000 messages a second offered: the peak resident
// memory of the program and of its web process, and the rate at which the page's listener took
// the messages in. Run under a display, on the engine port (run.sh).
// usage: flood_bench [steps of work the page's listener does per message]
#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>

#include "bench/support/measure_line.hpp"
#include "ws_flood_scenario.hpp"

using namespace ombrevia;

bool measure(const test::FloodLoad& load) {
    const auto outcome = test::run_ws_flood(load);
    if (!outcome.error.empty()) {
        std::fprintf(stderr, "FAIL %s\n", outcome.error.c_str());
        return false;
    }
    const nlohmann::json report = outcome.report.value_or(nlohmann::json::object());
    const double received = report.value("received", 0.0), ms = report.value("ms", 0.0);
    const auto sent = report.value("sent", nlohmann::json::object());
    const bool whole = report.value("outOfOrder", -1) == 0 && sent.value("count", -1.0) == received;
    char figures[512];
    std::snprintf(figures, sizeof figures,
                  "%s; the page took in %.0f msg/s (%.0f messages, %s; the engine sent for %.1f "
                  "s, %.1f s of it held by a full socket)",
                  outcome.memory_text().c_str(), ms > 0 ? received * 1000 / ms : 0.0, received,
                  whole ? "all in order" : "NOT all in order", sent.value("seconds", 0.0),
                  sent.value("send_wait_seconds", 0.0));
    const bool met = !outcome.cut_short && whole &&
                     outcome.web_growth_kib() <= test::kFloodGrowthLimitKib &&
                     outcome.program_growth_kib() <= test::kFloodGrowthLimitKib;
    char goal[160];
    std::snprintf(goal, sizeof goal, "goal growth of each <= %zu MiB, every message in order: %s",
                  test::kFloodGrowthLimitKib / 1024, bench::verdict(met));
    bench::print_measure("WebSocket flood of " + std::to_string(load.rate) + " msg/s offered for " +
                             std::to_string(load.length.count()) + " s to a page listener doing " +
                             std::to_string(load.work) + " steps a message",
                         figures, "", goal);
    return true;
}

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    // One flood a process: a relay runs until its process ends.
    test::FloodLoad load;
    if (argc > 1)
        load.work = std::atoi(argv[1]);
    return measure(load) ? 0 : 1;
}
