#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "history/history_file_writer.hpp"
#include "history/history_store.hpp"
#include "support/history_items.hpp"
#include "support/recording_app.hpp"
#include "support/temp_folder.hpp"

using namespace ombrevia;
using ombrevia::test::RecordingApp;
using ombrevia::test::TempFolder;

namespace {

namespace fs = std::filesystem;

HistoryItem entry(const std::string& id, std::uint64_t timestamp = 1) {
    return test::history_entry(id, timestamp);
}

// Media as the page sends them, with texts that need escapes and text beyond ASCII beside.
HistoryItem media_entry(int n) {
    HistoryItem item = entry("m" + std::to_string(n), static_cast<std::uint64_t>(n));
    item.prompt = "a \"quoted\"\nprompt \\ caf\xC3\xA9 " + std::to_string(n);
    // Some longer than the writer's buffered runs, which go out straight from the records.
    const std::size_t size = static_cast<std::size_t>(n % 10 == 0 ? 70000 + n : 1000 + n);
    item.image_url = "data:image/png;base64," + std::string(size, static_cast<char>('A' + n % 26));
    if (n % 3 == 0) {
        item.audio_url = "data:audio/wav;base64,UklGR" + std::to_string(n);
        item.item_type = "music";
    }
    return item;
}

std::vector<std::string> ids(const std::vector<HistoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.id);
    return out;
}

std::string reply_of(const std::vector<HistoryItem>& items) {
    return history_to_json(items).dump();
}

class HistoryCacheTest : public ::testing::Test {
  protected:
    TempFolder temp;
    fs::path data_dir = temp / "com.tarvel.ombrevia";
    fs::path file = data_dir / "history.json";
    RecordingApp app{data_dir};
    HistoryCache cache;
};

// Saves and deletes through one store leave the file and the replies exactly as a store that
// reads the file every time makes them.
TEST_F(HistoryCacheTest, HeldEntriesAnswerAsTheFileDoes) {
    std::vector<HistoryItem> expected;
    for (int n = 0; n < 104; ++n) {
        ASSERT_TRUE(cache.save(app, media_entry(n)).ok()) << n;
        expected.insert(expected.begin(), media_entry(n));
        if (expected.size() > kHistoryLimit)
            expected.resize(kHistoryLimit);
        if (n % 25 == 0 || n > 100) {
            EXPECT_EQ(test::read_file(file), history_file_text(expected)) << n;
            auto reply = cache.reply_text(app);
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(*reply, reply_of(expected)) << n;
        }
    }
    ASSERT_TRUE(cache.remove(app, "m102").ok());
    std::erase_if(expected, [](const HistoryItem& item) { return item.id == "m102"; });
    EXPECT_EQ(test::read_file(file), history_file_text(expected));
    EXPECT_EQ(*cache.items(app), expected);
    EXPECT_EQ(*get_history(app), expected);
}

// The session's program is the only writer as a rule, but a file changed from outside is read
// again, however it was changed.
TEST_F(HistoryCacheTest, AFileChangedFromOutsideIsReadAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::vector<std::string> seen; // ids read afterwards; empty with error
        std::string error;
    };
    const auto same_size_same_time = [](const fs::path& path) {
        // One byte of an id changed in place, the modification time put back.
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        std::string text = test::read_file(path);
        const auto at = text.find("\"old\"");
        ASSERT_NE(at, std::string::npos);
        text[at + 1] = 'n';
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    };
    const Case cases[] = {
        {"replaced",
         [](const fs::path& path) {
             test::write_file(path.string() + ".new", history_file_text({entry("other")}));
             fs::rename(path.string() + ".new", path);
         },
         {"other"},
         ""},
        {"rewritten in place", same_size_same_time, {"nld"}, ""},
        {"removed", [](const fs::path& path) { fs::remove(path); }, {}, ""},
        {"spoilt",
         [](const fs::path& path) { test::write_file(path, "[]x"); },
         {},
         "trailing characters at line 1 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        ASSERT_TRUE(cache.save(app, entry("old")).ok());
        ASSERT_EQ(ids(*cache.items(app)), std::vector<std::string>{"old"});
        c.change(file);
        auto items = cache.items(app);
        auto reply = cache.reply_text(app);
        if (!c.error.empty()) {
            ASSERT_FALSE(items.ok());
            EXPECT_EQ(items.error(), c.error);
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(cache.save(app, entry("new")).error(), c.error);
            continue;
        }
        ASSERT_TRUE(items.ok()) << items.error();
        EXPECT_EQ(ids(*items), c.seen);
        EXPECT_EQ(*reply, reply_of(*items));
        // A save goes on from what the file holds now.
        ASSERT_TRUE(cache.save(app, entry("new")).ok());
        auto after = c.seen;
        after.insert(after.begin(), "new");
        EXPECT_EQ(ids(*get_history(app)), after);
    }
}

TEST_F(HistoryCacheTest, NoFileAnswersAnEmptyListAndDeletingCreatesNothing) {
    EXPECT_EQ(*cache.reply_text(app), "[]");
    EXPECT_TRUE(cache.remove(app, "x").ok());
    EXPECT_FALSE(fs::exists(data_dir));
}

} // namespace
