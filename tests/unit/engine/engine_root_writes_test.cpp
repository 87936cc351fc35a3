#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "config/outside_sources.hpp"
#include "engine/client/input_images.hpp"
#include "engine/models/model_download.hpp"
#include "engine/patches/startup_patches.hpp"
#include "engine/state/engine_manager.hpp"
#include "platform/unique_fd.hpp"
#include "support/case_name.hpp"
#include "support/download_server.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
namespace fs = std::filesystem;

namespace {

// What stands at the target's name before the write: each of these leads out of the folder, or
// would hold the writer.
enum class AtTheName { link_to_a_file, dangling_link, hard_link, fifo_with_a_reader };

const char* describe(AtTheName at) {
    switch (at) {
    case AtTheName::link_to_a_file:
        return "a link to a file outside";
    case AtTheName::dangling_link:
        return "a link to an outside path that does not exist";
    case AtTheName::hard_link:
        return "another name of a file outside";
    case AtTheName::fifo_with_a_reader:
        return "a FIFO that someone reads";
    }
    return "";
}

// One command that writes inside the engine root, with the place it writes and what it asks of
// the test beforehand.
struct Writer {
    std::string what;
    fs::path folder; // below the root
    std::string name;
    // What an outside file holds before; the writer reads it through a link where it patches.
    std::string outside_text;
    std::vector<AtTheName> cases;
    // What the file holds afterwards.
    std::function<bool(const std::string&)> holds;
    std::function<Result<void>(test::RecordingApp&, EngineManager&, const fs::path& root,
                               const test::DownloadServer&)>
        write;
    friend void PrintTo(const Writer& w, std::ostream* out) { *out << w.what; }
};

const std::vector<AtTheName> kAll = {AtTheName::link_to_a_file, AtTheName::dangling_link,
                                     AtTheName::hard_link, AtTheName::fifo_with_a_reader};

std::function<bool(const std::string&)> is(std::string expected) {
    return [expected](const std::string& text) { return text == expected; };
}

std::vector<Writer> writers() {
    return {
        {"save_input_image", fs::path("ComfyUI") / "input", "in.png", "", kAll, is("ab"),
         [](auto&, EngineManager& state, const fs::path&, const auto&) {
             return save_input_image(state, ",YWI=", "in.png");
         }},
        {"copy_input_image", fs::path("ComfyUI") / "input", "in.png", "", kAll, is("SRC"),
         [](auto&, EngineManager& state, const fs::path& root, const auto&) {
             test::write_file(root.parent_path() / "source.png", "SRC");
             return copy_input_image(state, (root.parent_path() / "source.png").string(), "in.png");
         }},
        {"download_model in the mock mode", fs::path("ComfyUI") / "models" / "checkpoints",
         "m.safetensors", "", kAll, is(""),
         [](test::RecordingApp& app, EngineManager& state, const fs::path&, const auto&) {
             test::ScopedEnv mock("E2E_MOCK", "true");
             return download_model(app, state, {1, "http://127.0.0.1:1/", "m.safetensors", {}});
         }},
        {"download_model", fs::path("ComfyUI") / "models" / "checkpoints", "m.safetensors", "",
         kAll, [](const std::string& text) { return text.size() == 1'048'576; },
         [](test::RecordingApp& app, EngineManager& state, const fs::path&,
            const test::DownloadServer& server) {
             test::ScopedEnv no_mock("E2E_MOCK", std::nullopt);
             return download_model(app, state,
                                   {1, server.url("/file?size=1048576"), "m.safetensors", {}});
         }},
        // The patch reads what the link leads to; with nothing there it writes nothing.
        {"the start-up patch",
         fs::path("ComfyUI") / "custom_nodes" / kParlerTts.name,
         "parler_tts_node.py",
         "print('node')\n",
         {AtTheName::link_to_a_file, AtTheName::hard_link},
         is("print('node')\n"), // no anchor of the patch in it: the same text, rewritten
         [](test::RecordingApp& app, EngineManager&, const fs::path& root, const auto&) {
             test::write_file(root / "python_embeded" / "python.exe", "");
             apply_startup_patches(app, root.string(), {kVlmNodes.name, kParlerTts.name}, root);
             return Result<void>{};
         }},
    };
}

struct Case {
    Writer writer;
    AtTheName at;
    friend void PrintTo(const Case& c, std::ostream* out) {
        *out << c.writer.what << " over " << describe(c.at);
    }
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& writer : writers())
        for (const auto at : writer.cases)
            all.push_back({writer, at});
    return all;
}

class EngineRootWrites : public ::testing::TestWithParam<Case> {
  protected:
    test::TempFolder temp;
    test::DownloadServer server;
    test::RecordingApp app;
    EngineManager state;
};

} // namespace

// Whatever stands at the name, the file is made in the folder under that name, and nothing
// outside the engine root is written or created.
TEST_P(EngineRootWrites, MakeTheirFileInTheFolderAndNowhereElse) {
    const auto& [writer, at] = GetParam();
    const fs::path root = temp / "root";
    const fs::path folder = root / writer.folder;
    const fs::path target = folder / writer.name;
    const fs::path outside = temp / "outside.txt";
    const fs::path nowhere = temp / "nowhere.txt";
    fs::create_directories(folder);
    test::write_file(outside, writer.outside_text);
    state.comfyui_path->value = root.string();

    platform::UniqueFd reader;
    switch (at) {
    case AtTheName::link_to_a_file:
        fs::create_symlink(outside, target);
        break;
    case AtTheName::dangling_link:
        fs::create_symlink(nowhere, target);
        break;
    case AtTheName::hard_link:
        fs::create_hard_link(outside, target);
        break;
    case AtTheName::fifo_with_a_reader:
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        reader.reset(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        break;
    }

    auto written = writer.write(app, state, root, server);
    ASSERT_TRUE(written.ok()) << written.error();

    EXPECT_EQ(test::read_file(outside), writer.outside_text) << "written through the name";
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere))) << "created outside the root";
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    ASSERT_TRUE(S_ISREG(info.st_mode)) << "the name is still no file of its own";
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_TRUE(writer.holds(test::read_file(target)));
    // Only the target itself was made: no file of another name is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, EngineRootWrites, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             return test::case_name(info.index, name.str());
                         });
