/*
 * Drives the command dispatcher with a recording app and a fresh EngineManager. It covers name
 * lookup in the command table, inline versus task commands, argument errors decoded on the task,
 * and engine status changes with the events they send. The invoke helper wraps dispatch_invoke
 * with a responder that keeps only the first reply in a promise and counts every call. It then
 * waits up to five seconds, so tests read the same whether the command answers on the calling
 * thread or on a task thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/recording_app.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

// Invokes and waits for the one reply, inline or from a task thread.
struct Call {
    // False when the dispatcher did not take the name; reply and replies then stay default.
    bool handled = false;
    Reply reply;
    // Responder calls counted once the first reply has been received; tests expect exactly 1.
    int replies = 0;
};

Call invoke(AppHandle& app, EngineManager& state, const std::string& name, Payload payload) {
    // Shared pointers keep the promise and counter alive for a responder that may run on a task
    // thread after invoke returns.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Invocation inv{name, std::move(payload), [promise, count](Reply r) {
                       // Only the first reply fulfils the promise, since a second set_value would
                       // throw std::future_error; later replies are only counted.
                       if (count->fetch_add(1) == 0)
                           promise->set_value(std::move(r));
                   }};
    Call call;
    call.handled = dispatch_invoke(app, state, inv);
    // An unhandled name gets no reply from the dispatcher, so nothing waits on the promise.
    if (!call.handled)
        return call;
    auto future = promise->get_future();
    // A command that never answers fails this expectation after five seconds.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    call.reply = future.get();
    call.replies = count->load();
    return call;
}

// Walks every Command value from 0 to kCommandCount - 1 and checks that its name maps back to it;
// 13 of them run inline. The near misses show lookup is exact: changed case, a trailing space, a
// dropped or altered last letter and the empty string all fail.
TEST(CommandTable, KnowsExactlyTheThirtyNames) {
    int inline_count = 0;
    for (int i = 0; i < kCommandCount; ++i) {
        auto cmd = static_cast<Command>(i);
        ASSERT_EQ(find_command(command_name(cmd)), cmd);
        inline_count += runs_inline(cmd);
    }
    EXPECT_EQ(inline_count, 13);
    for (const char* near_miss : {"Get_engine_status", "get_engine_status ", "get_engine_statu",
                                  "get_engine_statuz", "", "plugin:event|listen"})
        EXPECT_FALSE(find_command(near_miss).has_value()) << near_miss;
}

TEST(Dispatcher, UnknownNameIsLeftToTheBridge) {
    test::RecordingApp app;
    EngineManager state;
    EXPECT_FALSE(invoke(app, state, "no_such_command", json::object()).handled);
}

// Status starts as Stopped. update_comfyui_path stores even an empty path verbatim and replies
// null, while a non-string path is refused with the argument error text.
TEST(Dispatcher, StatusStartsStoppedAndPathIsStoredAsGiven) {
    test::RecordingApp app;
    EngineManager state;
    auto status = invoke(app, state, "get_engine_status", json::object());
    EXPECT_TRUE(status.reply.ok);
    EXPECT_EQ(status.reply.value, "Stopped");
    auto update = invoke(app, state, "update_comfyui_path", json{{"path", ""}});
    EXPECT_TRUE(update.reply.ok);
    EXPECT_EQ(update.reply.value, nullptr);
    EXPECT_EQ(state.comfyui_path->value, std::optional<std::string>(""));
    auto bad = invoke(app, state, "update_comfyui_path", json{{"path", 3}});
    EXPECT_EQ(bad.reply.value, "invalid args `path` for command `update_comfyui_path`: invalid "
                               "type: integer `3`, expected a string");
}

// Argument errors end a task before its body runs, so none of these touches the engine.
TEST(Dispatcher, TaskCommandsDecodeTheirArgumentsOnTheTask) {
    test::RecordingApp app;
    EngineManager state;
    struct Case {
        const char* name;
        const char* payload;
        const char* error;
    };
    // Each row fails in decoding: a wrong type, a missing key, an i32 one past the maximum, a key
    // given as subFolder where subfolder is read, an array payload with no top-level prompt, and a
    // null for a required string.
    const Case cases[] = {
        {"start_comfyui", R"({"args": 5})",
         "invalid args `args` for command `start_comfyui`: invalid type: integer `5`, expected a "
         "string"},
        {"download_model", R"({"modelId": 1, "fileName": "f"})",
         "command download_model missing required key url"},
        {"download_model", R"({"modelId": 2147483648, "url": "u", "fileName": "f"})",
         "invalid args `modelId` for command `download_model`: invalid value: integer "
         "`2147483648`, expected i32"},
        {"get_comfyui_image", R"({"filename": "a", "subFolder": "b", "imageType": "c"})",
         "command get_comfyui_image missing required key subfolder"},
        {"send_prompt", R"({})", "command send_prompt missing required key prompt"},
        {"send_prompt", R"([{"prompt": 1}])", "command send_prompt missing required key prompt"},
        {"install_custom_node", R"({"repoUrl": "x", "folderName": null})",
         "invalid args `folderName` for command `install_custom_node`: invalid type: null, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        auto call = invoke(app, state, c.name, json::parse(c.payload));
        EXPECT_TRUE(call.handled);
        EXPECT_FALSE(call.reply.ok) << c.name;
        EXPECT_EQ(call.reply.value, c.error) << c.name << " " << c.payload;
        // Exactly one reply arrives even when the task stops at decoding.
        EXPECT_EQ(call.replies, 1);
    }
}

TEST(Dispatcher, InlineCommandsIgnoreAPayloadTheyDoNotRead) {
    test::RecordingApp app;
    EngineManager state;
    // get_hardware_info reads nothing from its payload, so a bare 42 is not an error and the reply
    // still carries gpu_name.
    auto call = invoke(app, state, "get_hardware_info", json(42));
    EXPECT_TRUE(call.reply.ok) << call.reply.value;
    EXPECT_TRUE(call.reply.value.contains("gpu_name"));
}

TEST(Dispatcher, TaskCommandsRunOffTheCallingThread) {
    test::RecordingApp app;
    EngineManager state;
    const auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> where;
    // The responder records the thread it ran on. get_comfyui_history runs as a task, so that
    // thread differs from the caller's.
    Invocation inv{"get_comfyui_history", json::object(),
                   [&](Reply) { where.set_value(std::this_thread::get_id()); }};
    ASSERT_TRUE(dispatch_invoke(app, state, inv));
    EXPECT_NE(where.get_future().get(), caller);
}

// Stopped and Ready serialise as plain strings, while Error wraps its message in an object. Each
// set_engine_status sends one engine-status-changed event in that form, in call order, and the
// last status is the one stored.
TEST(EngineStatus, JsonFormsAndOrderedEvents) {
    EXPECT_EQ(to_json(EngineStatus::stopped()), "Stopped");
    EXPECT_EQ(to_json(EngineStatus::ready()), "Ready");
    EXPECT_EQ(to_json(EngineStatus::error("boom")), json::parse(R"({"Error": "boom"})"));

    test::RecordingApp app;
    EngineManager state;
    set_engine_status(app, *state.status, EngineStatus::starting());
    set_engine_status(app, *state.status, EngineStatus::error("x"));
    set_engine_status(app, *state.status, EngineStatus::running());
    auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "engine-status-changed");
    EXPECT_EQ(events[0].payload, "Starting");
    EXPECT_EQ(events[1].payload, json::parse(R"({"Error": "x"})"));
    EXPECT_EQ(events[2].payload, "Running");
    EXPECT_EQ(get_engine_status(state), EngineStatus::running());
}

TEST(EngineStatus, ChangedOnlyWhenTheWatcherStillWantsIt) {
    test::RecordingApp app;
    EngineManager state;
    set_engine_status(app, *state.status, EngineStatus::starting());
    // only_from builds a watcher that proposes next only when the current kind matches and nullopt
    // otherwise. set_engine_status_if then leaves the status alone and returns false.
    const auto only_from = [](EngineStatus::Kind kind, EngineStatus next) {
        return [kind, next](const EngineStatus& now) -> std::optional<EngineStatus> {
            if (now.kind != kind)
                return std::nullopt;
            return next;
        };
    };
    EXPECT_FALSE(set_engine_status_if(
        app, *state.status, only_from(EngineStatus::Kind::Running, EngineStatus::error("late"))));
    EXPECT_TRUE(set_engine_status_if(
        app, *state.status, only_from(EngineStatus::Kind::Starting, EngineStatus::running())));
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u); // the refused change sent nothing
    EXPECT_EQ(events[1].name, "engine-status-changed");
    EXPECT_EQ(events[1].payload, "Running");
    EXPECT_EQ(get_engine_status(state), EngineStatus::running());
}

} // namespace
