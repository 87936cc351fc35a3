/*
 * Checks the mock mode that lets engine commands answer without an engine. The mode is read from
 * the E2E_MOCK environment variable on each call, so MockEnvironment sets the variable for one
 * test and restores the earlier value in its destructor. The canned data URLs, history and
 * progress messages are checked by value. The commands are then run with the mode on, and
 * run_mock_progress is timed as it posts three events to a recording app after it has returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/client/engine_requests.hpp"
#include "engine/client/mock_mode.hpp"
#include "engine/state/mock_switch.hpp"
#include "support/recording_app.hpp"
#include "text/base64.hpp"
#include "text/data_url.hpp"

using namespace ombrevia;

namespace {

// Sets E2E_MOCK for one test and puts the old value back.
class MockEnvironment {
  public:
    explicit MockEnvironment(const char* value) {
        // Only a variable that was set is remembered. old_ stays empty when it was unset, and the
        // destructor then unsets it again.
        if (const char* old = std::getenv("E2E_MOCK"))
            old_ = old;
        set(value);
    }
    ~MockEnvironment() { set(old_ ? old_->c_str() : nullptr); }
    static void set(const char* value) {
        if (value)
            ::setenv("E2E_MOCK", value, 1);
        else
            ::unsetenv("E2E_MOCK");
    }

  private:
    std::optional<std::string> old_;
};

TEST(MockMode, OnOnlyForExactlyTrueAndReadAtEveryCall) {
    MockEnvironment env(nullptr);
    EXPECT_FALSE(is_mock_mode());
    // Anything but the exact lowercase word is off: other letter cases, added spaces, other
    // true-like words, an empty value and a non-ASCII byte.
    for (const char* off : {"TRUE", "True", "true ", " true", "1", "yes", "", "\xFF"}) {
        MockEnvironment::set(off);
        EXPECT_FALSE(is_mock_mode()) << off;
    }
    MockEnvironment::set("true");
    EXPECT_TRUE(is_mock_mode());
    MockEnvironment::set("false");
    EXPECT_FALSE(is_mock_mode());
}

TEST(MockMode, CannedDataUrls) {
    // 65 is the 29-character prefix plus 36 Base64 characters for the 27-byte JSON text.
    EXPECT_EQ(kMockModelDataUrl.size(), 65u);
    EXPECT_EQ(*decode_data_url(kMockModelDataUrl), R"({"asset":{"version":"2.0"}})");
    EXPECT_TRUE(kMockModelDataUrl.starts_with("data:application/json;base64,"));

    // 258 is the 22-character prefix plus 236 Base64 characters, which are 59 groups of four for
    // the 176 decoded bytes.
    EXPECT_EQ(kMockVideoDataUrl.size(), 258u);
    EXPECT_TRUE(kMockVideoDataUrl.starts_with("data:video/mp4;base64,"));
    const auto video = *decode_data_url(kMockVideoDataUrl);
    ASSERT_EQ(video.size(), 176u);
    // The decoded bytes carry MP4 box type names at their offsets, and encoding them again gives
    // back the exact constant.
    EXPECT_EQ(video.substr(4, 8), "ftypisom");
    EXPECT_EQ(video.substr(36, 4), "moov");
    EXPECT_EQ(video.substr(44, 4), "mvhd");
    EXPECT_EQ(encode_data_url("video/mp4", video), kMockVideoDataUrl);
}

TEST(MockMode, ImageAnswerFollowsTheExactSuffix) {
    // Only names ending in .gltf or .glb, in lower case, get the model; every other name, even an
    // empty one, gets the video.
    EXPECT_EQ(mock_image_data_url("mock_model.gltf"), kMockModelDataUrl);
    EXPECT_EQ(mock_image_data_url("model.glb"), kMockModelDataUrl);
    for (const char* other : {"MODEL.GLTF", "mock_image.png", "mock_video.mp4", "gltf", ""})
        EXPECT_EQ(mock_image_data_url(other), kMockVideoDataUrl) << other;
}

TEST(MockMode, CannedHistoryIsKeyedByThePromptIdAsPassed) {
    EXPECT_EQ(mock_history("abc").dump(),
              R"({"abc":{"outputs":{"9":{)"
              R"("images":[{"filename":"mock_image.png","subfolder":"","type":"output"}],)"
              R"("gifs":[{"filename":"mock_video.mp4","subfolder":"","type":"output"}],)"
              R"("mesh":[{"filename":"mock_model.gltf","subfolder":"","type":"output"}]}}}})");
    // The prompt id is used as the key just as given, slashes and spaces included.
    EXPECT_TRUE(mock_history("a/b c").contains("a/b c"));
}

TEST(MockMode, CommandsAnswerWithoutAnEngine) {
    MockEnvironment env("true");
    test::RecordingApp app;
    auto answer = send_prompt(app, nlohmann::json{{"1", {{"class_type", "KSampler"}}}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->text, R"({"prompt_id":"mock-prompt-123"})");
    EXPECT_EQ(get_comfyui_history("abc")->text, mock_history("abc").dump());
    EXPECT_EQ(*get_comfyui_image("mock_model.gltf", "", "output"), kMockModelDataUrl);
    EXPECT_EQ(*get_comfyui_image("mock_image.png", "", "output"), kMockVideoDataUrl);
    // With mock mode on, even a node name no engine has is reported as registered.
    EXPECT_TRUE(*check_node_registered("NoSuchNode"));
}

TEST(MockMode, ProgressFollowsSendPromptInThreeSteps) {
    test::RecordingApp app;
    const auto start = std::chrono::steady_clock::now();
    run_mock_progress(app, "mock-prompt-123");
    // No event exists right after the call, so the messages are sent later, apart from the caller.
    EXPECT_TRUE(app.events().empty()); // returns at once
    const auto deadline = start + std::chrono::seconds(10);
    std::vector<std::chrono::steady_clock::duration> arrivals;
    // Polls every 5 ms for up to 10 s, noting when each new event count is first seen. An arrival
    // is therefore recorded a few milliseconds late at most, never early.
    while (arrivals.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        const auto seen = app.events().size();
        if (seen > arrivals.size())
            arrivals.push_back(std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto events = app.events();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events)
        EXPECT_EQ(e.name, "comfyui-ws-message");
    EXPECT_EQ(mock_progress_message(0, "p").dump(),
              R"({"type":"progress","data":{"prompt_id":"p","value":5,"max":10}})");
    EXPECT_EQ(mock_progress_message(1, "p").dump(),
              R"({"type":"progress","data":{"prompt_id":"p","value":10,"max":10}})");
    EXPECT_EQ(mock_progress_message(2, "p").dump(),
              R"({"type":"executing","data":{"node":null,"prompt_id":"p"}})");
    // Events arrive in order: step 0 is half progress (5 of 10), step 1 is full, and step 2 is the
    // executing message with a null node.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events[i].payload, mock_progress_message(i, "mock-prompt-123"));
    // Never early: each message waits its half second after the one before.
    using std::chrono::milliseconds;
    EXPECT_GE(arrivals[0], milliseconds(500));
    EXPECT_GE(arrivals[1], milliseconds(1000));
    EXPECT_GE(arrivals[2], milliseconds(1500));
}

} // namespace
