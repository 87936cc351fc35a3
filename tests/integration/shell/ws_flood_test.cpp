// An engine that floods its WebSocket for a minute, 100,000 messages a second offered, far
// faster than the page takes them in: the memory of this program and of its web process stays
// within a bound, and every message reaches the page's listener, in order.
#include <gtest/gtest.h>

#include "ws_flood_scenario.hpp"

using namespace ombrevia;

namespace {

TEST(ShellWsFlood, MemoryStaysBoundedAndEveryMessageArrivesInOrder) {
    const auto outcome = test::run_ws_flood(test::FloodLoad{});
    ASSERT_EQ(outcome.error, "");
    ASSERT_GT(outcome.web_start_kib, 0u) << "no web process found to measure";
    EXPECT_FALSE(outcome.cut_short)
        << "memory grew by more than " << test::kFloodGrowthLimitKib / 1024
        << " MiB: " << outcome.memory_text();
    EXPECT_LE(outcome.web_growth_kib(), test::kFloodGrowthLimitKib) << outcome.memory_text();
    EXPECT_LE(outcome.program_growth_kib(), test::kFloodGrowthLimitKib) << outcome.memory_text();
    ASSERT_TRUE(outcome.report) << "the page did not report; " << outcome.memory_text();
    const auto& report = *outcome.report;
    ASSERT_FALSE(report.contains("error")) << report.dump();
    const auto sent = report["sent"].value("count", 0);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(report["received"], sent) << report.dump();
    EXPECT_EQ(report["outOfOrder"], 0) << report.dump();
    std::printf("%s; %s\n", outcome.memory_text().c_str(), report.dump().c_str());
}

} // namespace
