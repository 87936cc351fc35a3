/*
 * Builds the canned mock-mode answers: a history naming image, video and model outputs under node
 * "9", a data URL chosen by file suffix, and the timed progress messages. run_mock_progress starts
 * a shared MockProgress on the runtime's io timer. Each callback keeps the object alive through
 * its captured shared pointer, emits one message and rearms the same timer for the next index. The
 * object is freed after the last message or a failed wait.
 */
#include "engine/client/mock_mode.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "base/app_handle.hpp"
#include "base/event_names.hpp"

namespace ombrevia {

namespace {

using nlohmann::ordered_json;

ordered_json output_ref(std::string_view filename) {
    return ordered_json::array(
        {ordered_json{{"filename", filename}, {"subfolder", ""}, {"type", "output"}}});
}

constexpr int kMessageCount = 3;
constexpr auto kStep = std::chrono::milliseconds(500);

struct MockProgress : std::enable_shared_from_this<MockProgress> {
    MockProgress(AppHandle& app, std::string prompt_id)
        : app(app), prompt_id(std::move(prompt_id)), timer(app.runtime().io()) {}

    void next(int index) {
        timer.expires_after(kStep);
        timer.async_wait([self = shared_from_this(), index](const boost::system::error_code& ec) {
            // A cancelled or failed wait ends the chain, and releasing self frees the object.
            if (ec)
                return;
            self->app.emit(std::string(events::kComfyuiWsMessage),
                           mock_progress_message(index, self->prompt_id));
            // With kMessageCount at 3, indexes 0, 1 and 2 are sent, each 500 ms after the previous
            // one.
            if (index + 1 < kMessageCount)
                self->next(index + 1);
        });
    }

    AppHandle& app;
    std::string prompt_id;
    boost::asio::steady_timer timer;
};

} // namespace

ordered_json mock_history(std::string_view prompt_id) {
    ordered_json outputs;
    outputs["images"] = output_ref("mock_image.png");
    outputs["gifs"] = output_ref("mock_video.mp4");
    outputs["mesh"] = output_ref("mock_model.gltf");
    ordered_json history;
    history[std::string(prompt_id)] = ordered_json{{"outputs", ordered_json{{"9", outputs}}}};
    return history;
}

std::string_view mock_image_data_url(std::string_view filename) {
    if (filename.ends_with(".gltf") || filename.ends_with(".glb"))
        return kMockModelDataUrl;
    return kMockVideoDataUrl;
}

ordered_json mock_progress_message(int index, std::string_view prompt_id) {
    ordered_json data;
    // Indexes 0 and 1 report progress of 5 and then 10 out of 10. Any other index gives the
    // closing executing message with a null node.
    if (index < 2) {
        data["prompt_id"] = prompt_id;
        data["value"] = index == 0 ? 5 : 10;
        data["max"] = 10;
        return ordered_json{{"type", "progress"}, {"data", data}};
    }
    data["node"] = nullptr;
    data["prompt_id"] = prompt_id;
    return ordered_json{{"type", "executing"}, {"data", data}};
}

void run_mock_progress(AppHandle& app, std::string prompt_id) {
    std::make_shared<MockProgress>(app, std::move(prompt_id))->next(0);
}

} // namespace ombrevia
