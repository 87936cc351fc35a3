#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "engine/client/engine_requests.hpp"
#include "engine/process/engine_start.hpp"
#include "engine_test_support.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const StartOptions kQuickProbes{{61, std::chrono::milliseconds(100)}};
constexpr int kSteps = 12;

json sampler_graph() {
    return json::parse(R"({
        "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "model.safetensors"}},
        "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 64, "height": 64, "batch_size": 1}},
        "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a lighthouse", "clip": ["4", 1]}},
        "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["4", 1]}},
        "3": {"class_type": "KSampler", "inputs": {"seed": 3, "steps": )" +
                       std::to_string(kSteps) + R"(, "cfg": 7, "sampler_name": "euler",
              "scheduler": "normal", "denoise": 1, "model": ["4", 0], "positive": ["6", 0],
              "negative": ["7", 0], "latent_image": ["5", 0]}},
        "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
        "9": {"class_type": "SaveImage", "inputs": {"images": ["8", 0], "filename_prefix": "Run"}}
    })");
}

// The messages of one prompt that reached the page, in order.
std::vector<json> messages_of(const test::RecordingApp& app, const std::string& prompt_id) {
    std::vector<json> out;
    for (const auto& m : test::payloads(app, "comfyui-ws-message"))
        if (m.is_object() && m["data"].is_object() && m["data"].value("prompt_id", "") == prompt_id)
            out.push_back(m);
    return out;
}

bool run_ended(const std::vector<json>& messages) {
    return !messages.empty() && messages.back()["type"] == "executing" &&
           messages.back()["data"]["node"].is_null();
}

// The percentages of the engine's progress bar lines, in the order they reached the page.
std::vector<int> bar_percentages(const test::RecordingApp& app) {
    static const std::regex bar(R"(^\s*(\d+)%\|)");
    std::vector<int> out;
    std::smatch m;
    for (const auto& line : test::payloads(app, "engine-stderr")) {
        const std::string text = line.get<std::string>();
        if (std::regex_search(text, m, bar))
            out.push_back(std::stoi(m[1].str()));
    }
    return out;
}

using EngineRun = test::EngineTest;

// The whole way of one prompt from an engine that this program started: sent under the
// relay's client id, its run messages reach the page; the sampler's bar, written to the pipe
// as one line of carriage-return separated updates, reaches it as one line per update.
TEST_F(EngineRun, ThePromptsRunReachesThePageAndEachProgressUpdateIsALine) {
    test::TempDir dir;
    const auto root = test::make_engine_root(dir.path, {{"TQDM_CR", 1}});
    update_comfyui_path(state, root.string());

    const int threads_before = test::thread_count();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // No check may fail while the console is captured: its report would be captured with it.
    std::string id, problem;
    if (auto started = start_comfyui(app, state, std::nullopt, kQuickProbes); !started) {
        problem = "no start: " + started.error();
    } else if (!test::wait_for([&] {
                   // The relay's socket is open (its status has come) before the prompt goes out.
                   return get_engine_status(state) == EngineStatus::running() &&
                          !test::payloads(app, "comfyui-ws-message").empty();
               })) {
        problem = "the relay did not connect";
    } else if (auto answer = send_prompt(app, sampler_graph()); !answer) {
        problem = "not sent: " + answer.error();
    } else {
        id = nlohmann::json::parse(answer->text)["prompt_id"];
        if (!test::wait_for([&] { return run_ended(messages_of(app, id)); }, 60s))
            problem = "the run's end did not reach the page";
        else if (!test::wait_for([&] { return bar_percentages(app).size() == kSteps + 1; }))
            problem = "not every update of the bar reached the page";
    }
    (void)kill_comfyui_processes(app, state);
    const bool gone = test::wait_for([&] { return test::processes_naming(root).empty(); });
    // The output relay threads end once they have passed on all that the pipes held.
    const bool drained = test::wait_for([&] { return test::thread_count() <= threads_before; });
    testing::internal::GetCapturedStdout();
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_EQ(problem, "") << json(test::payloads(app, "comfyui-ws-message")).dump(1) << "\n"
                           << json(test::payloads(app, "engine-stderr")).dump(1);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(drained);

    std::vector<std::string> kinds;
    for (const auto& m : messages_of(app, id))
        if (kinds.empty() || kinds.back() != m["type"])
            kinds.push_back(m["type"]);
    for (const char* kind :
         {"execution_start", "executing", "progress", "executed", "execution_success"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    EXPECT_EQ(messages_of(app, id).back()["data"], json({{"node", nullptr}, {"prompt_id", id}}));

    const auto percents = bar_percentages(app);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << json(percents).dump();
    for (const auto& line : test::payloads(app, "engine-stderr"))
        EXPECT_EQ(line.get<std::string>().find('\r'), std::string::npos) << line;

    // On the console too, each update is a line behind its own tag.
    EXPECT_NE(console.find("\n[Engine Stderr]   0%|          | 0/12 ["), std::string::npos);
    EXPECT_NE(console.find("\n[Engine Stderr] 100%|##########| 12/12 ["), std::string::npos);
    EXPECT_EQ(console.find('\r'), std::string::npos);
}

} // namespace
