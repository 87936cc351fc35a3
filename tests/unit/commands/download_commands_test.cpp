/*
 * Runs the model-check and download commands through dispatch_invoke, setting or clearing
 * environment variables with ScopedEnv for each block. With E2E_MOCK set to true, the checks
 * answer true and a download into a stored root succeeds. With the mock and both home variables
 * unset, the checks answer false. With no path stored, the download and reset commands fail with
 * the path-not-set text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/dispatcher.hpp"
#include "engine/state/engine_manager.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using nlohmann::json;

namespace {

Reply invoke(AppHandle& app, EngineManager& state, const std::string& name, json payload) {
    auto promise = std::make_shared<std::promise<Reply>>();
    // The responder sets the promise on every call, so these commands are expected to answer
    // exactly once, within ten seconds.
    Invocation invocation{name, std::move(payload),
                          [promise](Reply reply) { promise->set_value(std::move(reply)); }};
    EXPECT_TRUE(dispatch_invoke(app, state, invocation));
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
}

} // namespace

TEST(DownloadCommands, RepliesThroughTheDispatcher) {
    test::RecordingApp app;
    EngineManager state;
    {
        test::ScopedEnv mock("E2E_MOCK", "true");
        EXPECT_EQ(invoke(app, state, "check_three_d_model_ready", json::object()).value, true);
        EXPECT_EQ(invoke(app, state, "check_video_model_ready", json::object()).value, true);
    }
    // The mock variable ended with the block above. From here the mock and both home-folder
    // variables are absent, and every check must answer a successful false.
    test::ScopedEnv no_mock("E2E_MOCK", std::nullopt);
    test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    test::ScopedEnv no_home("HOME", std::nullopt);
    for (const char* check : {"check_voice_model_ready", "check_music_model_ready",
                              "check_video_model_ready", "check_three_d_model_ready"}) {
        const auto reply = invoke(app, state, check, json::object());
        EXPECT_TRUE(reply.ok) << check;
        EXPECT_EQ(reply.value, false) << check;
    }
    // reset_comfyui_db is given the download payload too. Both commands answer with the same
    // failure because state holds no path.
    for (const char* command : {"reset_comfyui_db", "download_model"}) {
        const auto reply = invoke(app, state, command,
                                  json{{"modelId", 1},
                                       {"url", "http://127.0.0.1:1/"},
                                       {"fileName", "m.ckpt"},
                                       {"subFolder", nullptr}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.value, "ComfyUI path not set") << command;
    }
}

TEST(DownloadCommands, MockDownloadThroughTheDispatcher) {
    test::ScopedEnv mock("E2E_MOCK", "true");
    test::TempFolder root;
    test::RecordingApp app;
    EngineManager state;
    // The root is stored on state directly rather than through update_comfyui_path.
    state.comfyui_path->value = root.path().string();
    const auto reply = invoke(app, state, "download_model",
                              json{{"modelId", 5},
                                   {"url", "http://127.0.0.1:1/"},
                                   {"fileName", "m.ckpt"},
                                   {"subFolder", "animatediff_models"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nullptr);
    // The mock download sends exactly five events and leaves the file at
    // models/<subFolder>/<fileName> inside the stored root.
    EXPECT_EQ(app.events().size(), 5u);
    EXPECT_TRUE(std::filesystem::exists(root / "ComfyUI/models/animatediff_models/m.ckpt"));
}
