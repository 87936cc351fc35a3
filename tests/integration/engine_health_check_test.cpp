#include <gtest/gtest.h>

#include "engine/process/health_check.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kPollError =
    "[Engine Poll Error] Connection failed: Connection refused (os error 111)";
constexpr const char* kGaveUp = "ComfyUI failed to start within 60 seconds";

SharedCell<EngineStatus> status_cell(EngineManager& state, EngineStatus value) {
    state.status->value = std::move(value);
    return state.status;
}

EngineStatus current(const SharedCell<EngineStatus>& cell) {
    std::lock_guard lock(cell->mutex);
    return cell->value;
}

using HealthCheck = test::EngineTest;

TEST_F(HealthCheck, APortOpenAtOnceGivesRunningAfterTheFirstProbeAndStartsARelay) {
    test::OwnListener engine(kEnginePort);
    ASSERT_TRUE(engine.ok());
    auto status = status_cell(state, EngineStatus::starting());
    run_health_check(app, state, {61, 10ms});
    ASSERT_TRUE(test::wait_for([&] { return current(status) == EngineStatus::running(); }));
    ASSERT_TRUE(test::wait_for([&] { return !test::payloads(app, "debug-log").empty(); }));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"), (std::vector<json>{"Running"}));
    EXPECT_TRUE(test::payloads(app, "engine-stdout").empty());
    EXPECT_NE(test::payloads(app, "debug-log").front().get<std::string>().find("Connecting"),
              std::string::npos);
}

TEST_F(HealthCheck, APortThatOpensAtTheLastProbeStillCounts) {
    auto status = status_cell(state, EngineStatus::starting());
    run_health_check(app, state, {5, 300ms});
    // Open only once four probes have failed: the fifth, the last, connects.
    ASSERT_TRUE(test::wait_for([&] { return test::payloads(app, "engine-stdout").size() == 4; }));
    test::OwnListener engine(kEnginePort);
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE(test::wait_for([&] { return current(status) == EngineStatus::running(); }));
    const auto lines = test::payloads(app, "engine-stdout");
    EXPECT_EQ(lines, std::vector<json>(4, kPollError));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"), (std::vector<json>{"Running"}));
}

TEST_F(HealthCheck, APortThatNeverOpensEndsInErrorAfterTheLastProbe) {
    auto status = status_cell(state, EngineStatus::starting());
    run_health_check(app, state, {7, 5ms});
    const json gave_up = {{"Error", kGaveUp}};
    ASSERT_TRUE(test::wait_for([&] { return current(status) == EngineStatus::error(kGaveUp); }));
    EXPECT_EQ(test::payloads(app, "engine-stdout"), std::vector<json>(7, kPollError));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"), (std::vector<json>{gave_up}));
    // The poll lines all come before the verdict.
    EXPECT_EQ(app.events().back().name, "engine-status-changed");
}

TEST_F(HealthCheck, TheFinalTestChangesNothingOnceTheStartIsNoLongerPending) {
    for (auto before : {EngineStatus::stopped(), EngineStatus::ready(), EngineStatus::running(),
                        EngineStatus::error("other")}) {
        test::RecordingApp quiet;
        EngineManager own;
        auto status = status_cell(own, before);
        run_health_check(quiet, own, {3, 5ms});
        ASSERT_TRUE(
            test::wait_for([&] { return test::payloads(quiet, "engine-stdout").size() == 3; }));
        std::this_thread::sleep_for(50ms); // past the last pause and the final test
        EXPECT_EQ(current(status), before);
        EXPECT_TRUE(test::payloads(quiet, "engine-status-changed").empty());
    }
}

// The end of its launch cuts the check short, even in the middle of a pause, and it reports
// nothing more: no poll line, no Running when the port opens, no final Error.
TEST_F(HealthCheck, AnEndedLaunchEndsItsCheckAtOnceAndSilently) {
    auto status = status_cell(state, EngineStatus::starting());
    auto launch = std::make_shared<LaunchRecord>();
    run_health_check(app, state, {61, std::chrono::hours(1)}, launch);
    ASSERT_TRUE(test::wait_for([&] { return test::payloads(app, "engine-stdout").size() == 1; }));

    launch->end();
    test::OwnListener engine(kEnginePort);
    ASSERT_TRUE(engine.ok());
    // The check keeps the status cell for as long as it runs.
    ASSERT_TRUE(test::wait_for([&] { return status.use_count() == 2; }));
    EXPECT_EQ(current(status), EngineStatus::starting());
    EXPECT_EQ(test::payloads(app, "engine-stdout"), (std::vector<json>{kPollError}));
    EXPECT_TRUE(test::payloads(app, "engine-status-changed").empty());
}

// After its verdict the check goes on probing, more slowly, while its launch lasts: an engine
// that answers then is Running after all, with its relay.
TEST_F(HealthCheck, AnEngineThatAnswersAfterTheVerdictIsRunningWhileItsLaunchLasts) {
    auto status = status_cell(state, EngineStatus::starting());
    auto launch = std::make_shared<LaunchRecord>();
    run_health_check(app, state, {3, 5ms, 20ms}, launch);
    const json gave_up = {{"Error", kGaveUp}};
    ASSERT_TRUE(test::wait_for([&] { return current(status) == EngineStatus::error(kGaveUp); }));
    test::OwnListener engine(kEnginePort);
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE(test::wait_for([&] { return current(status) == EngineStatus::running(); }));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{gave_up, "Running"}));
    // The slower probes say nothing to the page.
    EXPECT_EQ(test::payloads(app, "engine-stdout"), std::vector<json>(3, kPollError));
    ASSERT_TRUE(test::wait_for(
        [&] { return test::count_lines_with(app, "debug-log", "Connecting to ComfyUI") >= 1; }));
    // Done: it keeps the status cell no longer.
    EXPECT_TRUE(test::wait_for([&] { return status.use_count() == 2; }));
}

TEST_F(HealthCheck, TheSlowerProbesEndWithTheLaunchAndTakeBackOnlyTheirOwnVerdict) {
    struct Case {
        const char* name;
        std::function<void(LaunchRecord&, SharedCell<EngineStatus>&)> meanwhile;
        EngineStatus after;
    };
    const Case cases[] = {
        {"the launch ended", [](LaunchRecord& l, auto&) { l.end(); }, EngineStatus::error(kGaveUp)},
        {"another status",
         [](LaunchRecord&, auto& s) {
             std::lock_guard lock(s->mutex);
             s->value = EngineStatus::stopped();
         },
         EngineStatus::stopped()},
    };
    for (const auto& c : cases) {
        test::RecordingApp quiet;
        EngineManager own;
        auto status = status_cell(own, EngineStatus::starting());
        auto launch = std::make_shared<LaunchRecord>();
        run_health_check(quiet, own, {2, 5ms, 20ms}, launch);
        ASSERT_TRUE(
            test::wait_for([&] { return current(status) == EngineStatus::error(kGaveUp); }));
        c.meanwhile(*launch, status);
        test::OwnListener engine(kEnginePort);
        ASSERT_TRUE(engine.ok());
        // Ends by itself: at the launch's end, or at the first answer.
        ASSERT_TRUE(test::wait_for([&] { return status.use_count() == 2; })) << c.name;
        EXPECT_EQ(current(status), c.after) << c.name;
        const json gave_up = {{"Error", kGaveUp}};
        EXPECT_EQ(test::payloads(quiet, "engine-status-changed"), std::vector<json>{gave_up})
            << c.name;
    }
}

} // namespace
