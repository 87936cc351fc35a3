// The engine's output and WebSocket streams across faults and starts, against the test engine.
#include <gtest/gtest.h>

#include "engine/process/engine_start.hpp"
#include "engine/state/engine_endpoint.hpp"
#include "engine_test_support.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const StartOptions kQuickProbes{{61, 100ms}};
constexpr const char* kGaveUp = "ComfyUI failed to start within 60 seconds";

json engine_state() {
    return json::parse(test::http_get(kEnginePort, "/test_engine/state"));
}

// Has the test engine write the bytes as they are to one of its streams.
bool engine_prints(const std::string& stream, const std::string& bytes) {
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes)
        hex += {kHex[c >> 4], kHex[c & 15]};
    const auto answer = json::parse(
        test::http_get(kEnginePort, "/test_engine/print?stream=" + stream + "&hex=" + hex), nullptr,
        false);
    return answer.is_object() && answer.value("written", false);
}

bool has_line(const test::RecordingApp& app, const std::string& event, const std::string& line) {
    const auto lines = test::payloads(app, event);
    return std::find(lines.begin(), lines.end(), json(line)) != lines.end();
}

std::size_t status_messages(const test::RecordingApp& app) {
    std::size_t n = 0;
    for (const auto& message : test::payloads(app, "comfyui-ws-message"))
        n += message.is_object() && message.value("type", "") == "status";
    return n;
}

using EngineStreams = test::EngineTest;

// A name in a legacy encoding once ended its stream's relay, and the engine then wrote into a
// closed pipe.
TEST_F(EngineStreams, LinesAfterBytesThatAreNotUtf8StillArriveAndTheEnginesWritesSucceed) {
    test::TempDir dir;
    update_comfyui_path(state, test::make_engine_root(dir.path).string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, kQuickProbes));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));

    for (const std::string stream : {"stdout", "stderr"}) {
        const std::string event = "engine-" + stream;
        EXPECT_TRUE(engine_prints(stream, "Mod\xe8le \xff\xfe charg\xe9\n"));
        EXPECT_TRUE(engine_prints(stream, "after\n"));
        EXPECT_TRUE(test::wait_for([&] { return has_line(app, event, "after"); })) << stream;
        EXPECT_TRUE(has_line(app, event, "Mod\uFFFDle \uFFFD\uFFFD charg\uFFFD")) << stream;
        // Long after the odd line, the pipe is still read.
        EXPECT_TRUE(engine_prints(stream, "still read\n"));
        EXPECT_TRUE(test::wait_for([&] { return has_line(app, event, "still read"); })) << stream;
    }
    EXPECT_EQ(engine_state()["failed_writes"], json({{"stdout", 0}, {"stderr", 0}}));
}

// Every start that reached Running once added a relay: after n starts the engine had n sockets
// and the page heard each message n times.
TEST_F(EngineStreams, FiveStartsLeaveOneSocketOnTheEngineAndOneStatusPerMessage) {
    test::TempDir dir;
    update_comfyui_path(state, test::make_engine_root(dir.path).string());
    for (std::size_t start = 1; start <= 5; ++start) {
        ASSERT_TRUE(start_comfyui(app, state, std::nullopt, kQuickProbes));
        ASSERT_TRUE(
            test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }));
        // Each engine greets each new socket with one status message.
        ASSERT_TRUE(test::wait_for([&] { return status_messages(app) >= start; })) << start;
        ASSERT_TRUE(test::wait_for([&] { return engine_state()["open_sockets"] == 1; })) << start;
    }
    // Past the 5 s pause after which any other relay would have connected again.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(engine_state()["open_sockets"], 1);
    EXPECT_EQ(status_messages(app), 5u);
}

// A real engine importing slowly on a loaded machine may first answer after the 60 s limit: the
// Error comes at its moment, and the engine is Running once it answers.
TEST_F(EngineStreams, AnEngineThatFirstAnswers70sAfterItsStartEndsRunning) {
    test::TempDir dir;
    update_comfyui_path(state, test::make_engine_root(dir.path, {{"DELAY", 70}}).string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt));
    const json gave_up = {{"Error", kGaveUp}};
    ASSERT_TRUE(test::wait_for(
        [&] { return get_engine_status(state) == EngineStatus::error(kGaveUp); }, 120s));
    EXPECT_EQ(test::count_lines_with(app, "engine-stdout", "[Engine Poll Error]"), 61u);
    // The engine is left running.
    EXPECT_FALSE(test::processes_naming(dir.path).empty());

    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::running(); }, 120s));
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", gave_up, "Running"}));
    EXPECT_TRUE(test::wait_for([&] { return status_messages(app) == 1; }));
}

// Only an engine that still runs can answer late: once it has ended, the Error stays.
TEST_F(EngineStreams, AnEngineThatEndsAfterTheVerdictStaysAnError) {
    test::TempDir dir;
    update_comfyui_path(
        state, test::make_engine_root(dir.path, {{"NEVER_LISTEN", 1}, {"EXIT_AFTER", 2}}).string());
    ASSERT_TRUE(start_comfyui(app, state, std::nullopt, {{3, 100ms, 100ms}}));
    ASSERT_TRUE(
        test::wait_for([&] { return get_engine_status(state) == EngineStatus::error(kGaveUp); }));
    ASSERT_TRUE(test::wait_for([&] { return test::processes_naming(dir.path).empty(); }));
    // The check and the exit watch keep the status cell while they run.
    ASSERT_TRUE(test::wait_for([&] { return state.status.use_count() == 1; }));
    test::OwnListener other(kEnginePort);
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(get_engine_status(state), EngineStatus::error(kGaveUp));
    const json gave_up = {{"Error", kGaveUp}};
    EXPECT_EQ(test::payloads(app, "engine-status-changed"),
              (std::vector<json>{"Stopped", "Starting", gave_up}));
}

} // namespace
