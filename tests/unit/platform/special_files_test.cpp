#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/models/model_files.hpp"
#include "engine/state/engine_manager.hpp"
#include "history/history_store.hpp"
#include "platform/file_bytes.hpp"
#include "support/case_name.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Far more than any of these reads needs, even on a loaded machine.
constexpr auto kPatience = 20s;

// The call on a thread of its own. One that is still blocked after kPatience fails the test;
// a writer opened on each FIFO then lets it end, so the test can go on.
template <class Call> auto promptly(const std::vector<fs::path>& fifos, Call call) {
    auto running = std::async(std::launch::async, call);
    if (running.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "the call was still blocked after " << kPatience.count() << " s";
        for (const auto& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return running.get();
}

// What stands where a file is read.
enum class Special { fifo, link_to_a_fifo, link_to_dev_zero, folder };

struct ReadCase {
    std::string what;
    Special special;
    friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }
};

const ReadCase kSpecials[] = {
    {"a FIFO nobody writes", Special::fifo},
    {"a link to such a FIFO", Special::link_to_a_fifo},
    {"a link to /dev/zero", Special::link_to_dev_zero},
    {"a folder", Special::folder},
};

// Puts the special file at path; answers the FIFOs a blocked reader waits for.
std::vector<fs::path> make_special(Special special, const fs::path& path) {
    const fs::path fifo = path.parent_path() / (path.filename().string() + ".fifo");
    switch (special) {
    case Special::fifo:
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return {path};
    case Special::link_to_a_fifo:
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fs::create_symlink(fifo, path);
        return {fifo};
    case Special::link_to_dev_zero:
        fs::create_symlink("/dev/zero", path);
        return {};
    case Special::folder:
        fs::create_directories(path);
        return {};
    }
    return {};
}

class SpecialFiles : public ::testing::TestWithParam<ReadCase> {
  protected:
    test::TempFolder temp;
};

} // namespace

// Only a regular file is read: anything else answers at once with an error, without a byte
// read from it.
TEST_P(SpecialFiles, AreRefusedAtOnce) {
    const fs::path path = temp / "file";
    const auto fifos = make_special(GetParam().special, path);
    const auto read = promptly(fifos, [&] { return platform::read_file_bytes(path); });
    ASSERT_FALSE(read.ok()) << "read " << read->size() << " bytes";
    EXPECT_EQ(read.error(), GetParam().special == Special::folder
                                ? "Is a directory (os error 21)"
                                : "Not a regular file: " + path.string());
}

// A FIFO, or a link to one or to /dev/zero, at "history.json": every history command answers
// at once with an error, and the file stays as it is.
TEST_P(SpecialFiles, AtTheHistoryFileStopEveryHistoryCommandAtOnce) {
    const fs::path data = temp / "data";
    fs::create_directories(data);
    const fs::path file = data / "history.json";
    const auto fifos = make_special(GetParam().special, file);
    test::RecordingApp app(data);
    HistoryItem item;
    item.id = "a";

    EXPECT_FALSE(promptly(fifos, [&] { return get_history(app); }).ok());
    EXPECT_FALSE(promptly(fifos, [&] { return save_to_history(app, item); }).ok());
    EXPECT_FALSE(promptly(fifos, [&] { return delete_from_history(app, "a"); }).ok());
    const auto kind = fs::symlink_status(file).type();
    EXPECT_TRUE(kind == fs::file_type::fifo || kind == fs::file_type::symlink ||
                kind == fs::file_type::directory);
}

// A preview that is no regular file is skipped like an unreadable one: the next suffix counts.
TEST_P(SpecialFiles, AsAPreviewGiveWayToTheNext) {
    const fs::path folder = temp / "root" / "ComfyUI" / "models" / "checkpoints";
    fs::create_directories(folder);
    test::write_file(folder / "c.safetensors", "");
    fs::resize_file(folder / "c.safetensors", 1ull << 30);
    const auto fifos = make_special(GetParam().special, folder / "c.png");
    test::write_file(folder / "c.jpg", "JPEG");
    EngineManager state;
    state.comfyui_path->value = (temp / "root").string();

    const auto models = promptly(fifos, [&] { return get_available_models(state); });
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].preview_url, "data:image/png;base64,SlBFRw==");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles, ::testing::ValuesIn(kSpecials), [](const auto& info) {
    return test::case_name(info.index, info.param.what);
});

// A bounded read refuses a file above its bound before reading it; one at the bound is read.
TEST(BoundedRead, StopsAtItsBound) {
    test::TempFolder temp;
    test::write_file(temp / "four", "1234");
    EXPECT_EQ(*platform::read_file_bytes(temp / "four", 4), "1234");
    const auto over = platform::read_file_bytes(temp / "four", 3);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "File too large (os error 27)");
}

// A preview larger than any picture of a checkpoint is not sent to the page.
TEST(BoundedRead, AnOversizedPreviewGivesWayToTheNext) {
    test::TempFolder temp;
    const fs::path folder = temp / "ComfyUI" / "models" / "checkpoints";
    fs::create_directories(folder);
    test::write_file(folder / "c.safetensors", "");
    fs::resize_file(folder / "c.safetensors", 1ull << 30);
    test::write_file(folder / "c.png", "");
    fs::resize_file(folder / "c.png", kPreviewSizeLimit + 1);
    test::write_file(folder / "c.jpg", "");
    fs::resize_file(folder / "c.jpg", kPreviewSizeLimit);
    EngineManager state;
    state.comfyui_path->value = temp.path().string();

    const auto models = get_available_models(state);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_TRUE(models[0].preview_url.has_value());
    EXPECT_EQ(models[0].preview_url->size(),
              std::string("data:image/png;base64,").size() + (kPreviewSizeLimit + 2) / 3 * 4);
}
