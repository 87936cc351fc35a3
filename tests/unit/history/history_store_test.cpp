/*
 * Runs get_history, save_to_history and delete_from_history against a real history.json in a
 * temporary data folder that a RecordingApp reports. A missing file reads as empty. Saves put the
 * new item first and keep at most a hundred, deletes remove every exact id match, and each write
 * uses history_file_text's form. A file that fails to parse blocks all three commands with the
 * parser's message and stays untouched, and a save that cannot be written whole leaves the old
 * file as it was.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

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

// As the HistoryReply test shows, these items are 512 by 512 with empty strings and item_type
// image.
HistoryItem entry(const std::string& id, std::uint64_t timestamp = 1) {
    return test::history_entry(id, timestamp);
}

// Items prefix0 onward with timestamps 0 upward, listed in that order, so prefix0 sits first as
// the newest.
std::vector<HistoryItem> entries(int count, const std::string& prefix) {
    std::vector<HistoryItem> items;
    for (int i = 0; i < count; ++i)
        items.push_back(entry(prefix + std::to_string(i), static_cast<std::uint64_t>(i)));
    return items;
}

std::vector<std::string> ids(const std::vector<HistoryItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.id);
    return out;
}

class HistoryStore : public ::testing::Test {
  protected:
    TempFolder temp;
    // Two levels below the temporary folder, so a test can see whether a command created any
    // folder.
    fs::path data_dir = temp / "nested" / "com.tarvel.ombrevia";
    fs::path file = data_dir / "history.json";
    RecordingApp app{data_dir};
};

TEST_F(HistoryStore, NoFileIsAnEmptyHistory) {
    auto items = get_history(app);
    ASSERT_TRUE(items.ok()) << items.error();
    EXPECT_TRUE(items->empty());
    EXPECT_TRUE(delete_from_history(app, "x").ok());
    EXPECT_FALSE(fs::exists(data_dir)); // nothing created

    // The first save creates the missing folders and writes the one-item file in the printer's
    // form.
    ASSERT_TRUE(save_to_history(app, entry("first")).ok());
    EXPECT_EQ(test::read_file(file), history_file_text({entry("first")}));
}

TEST_F(HistoryStore, SavesAtTheFrontAndKeepsAHundred) {
    struct Case {
        int before;
        std::size_t after;
    };
    // Each case rewrites the file first, so no case builds on another. With 150 old entries, new
    // goes first and old-0 through old-98 follow, 100 in all, so old-99 to old-149 are dropped.
    // With 99, nothing old is lost and the last is still old-98.
    for (const Case c : {Case{0, 1}, Case{99, 100}, Case{100, 100}, Case{150, 100}}) {
        test::write_file(file, history_file_text(entries(c.before, "old-")));
        ASSERT_TRUE(save_to_history(app, entry("new")).ok());
        auto items = get_history(app);
        ASSERT_TRUE(items.ok()) << items.error();
        ASSERT_EQ(items->size(), c.after) << c.before;
        EXPECT_EQ(items->front().id, "new");
        if (c.before > 0) {
            // The newest old entries stay, in their order; the oldest go.
            EXPECT_EQ((*items)[1].id, "old-0");
            EXPECT_EQ(items->back().id, "old-" + std::to_string(c.after - 2));
        }
    }
}

TEST_F(HistoryStore, SameIdTwiceAndDeletion) {
    ASSERT_TRUE(save_to_history(app, entry("a")).ok());
    ASSERT_TRUE(save_to_history(app, entry("b")).ok());
    ASSERT_TRUE(save_to_history(app, entry("a")).ok());
    // Saving an id that is already present adds a second entry, and one delete then removes both.
    EXPECT_EQ(ids(*get_history(app)), (std::vector<std::string>{"a", "b", "a"}));
    ASSERT_TRUE(delete_from_history(app, "a").ok());
    EXPECT_EQ(ids(*get_history(app)), (std::vector<std::string>{"b"}));
    ASSERT_TRUE(delete_from_history(app, "B").ok()); // exact match only
    EXPECT_EQ(ids(*get_history(app)), (std::vector<std::string>{"b"}));
}

TEST_F(HistoryStore, ForeignLayoutsAreWrittenBackInTheStoresOwnForm) {
    // The file is compact, reordered and carries an unknown seed. A delete that matches nothing
    // still rewrites it in the store's pretty form, without seed.
    test::write_file(file, R"([{"width":2,"height":3,"timestamp":4,"id":"x","seed":9}])");
    ASSERT_TRUE(delete_from_history(app, "nowhere").ok());
    HistoryItem x = entry("x", 4);
    x.width = 2;
    x.height = 3;
    EXPECT_EQ(test::read_file(file), history_file_text({x}));
}

TEST_F(HistoryStore, AFileThatCannotBeReadStopsEveryCommandAndStaysAsItIs) {
    struct Case {
        std::string content;
        std::string error;
    };
    // Invalid UTF-8 is reported without a position, and a byte-order mark counts as an unexpected
    // value.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n\t", "EOF while parsing a value at line 2 column 1"},
        {"[][]", "trailing characters at line 1 column 3"},
        {R"([{"id":"a","timestamp":1,"height":2}])", "missing field `width` at line 1 column 36"},
        {"[{\"id\":\"caf\xE9\",\"timestamp\":1,\"width\":1,\"height\":1}]",
         "stream did not contain valid UTF-8"},
        {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        test::write_file(file, c.content);
        auto read = get_history(app);
        ASSERT_FALSE(read.ok()) << c.content;
        EXPECT_EQ(read.error(), c.error);
        auto saved = save_to_history(app, entry("new"));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.error);
        auto deleted = delete_from_history(app, "a");
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error(), c.error);
        // After all three failures the bytes are unchanged, so the failed save did not overwrite
        // the unreadable history.
        EXPECT_EQ(test::read_file(file), c.content);
    }
}

TEST_F(HistoryStore, AFolderInPlaceOfTheFileIsTheSystemsError) {
    fs::create_directories(file);
    auto read = get_history(app);
    ASSERT_FALSE(read.ok());
    // The message is the operating system's own text and number, passed through unchanged.
    EXPECT_EQ(read.error(), "Is a directory (os error 21)");
}

TEST_F(HistoryStore, NoApplicationDataFolderFailsEveryCommand) {
    // Built without a folder, so there is no place for the file and every command must fail.
    RecordingApp nowhere;
    EXPECT_FALSE(get_history(nowhere).ok());
    EXPECT_FALSE(save_to_history(nowhere, entry("a")).ok());
    EXPECT_FALSE(delete_from_history(nowhere, "a").ok());
}

// A save that cannot be written whole (here: a file-size limit, as a full disk would) fails and
// leaves the old history exactly as it was, with no half-written file beside it.
TEST_F(HistoryStore, AFailedSaveLosesNothing) {
    ASSERT_TRUE(save_to_history(app, entry("kept")).ok());
    const std::string before = test::read_file(file);
    HistoryItem big = entry("big");
    big.image_url = "data:image/png;base64," + std::string(1 << 20, 'A');

    // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the test
    // process.
    auto* previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // 64 KiB is far below the item's one-megabyte image text, so the save cannot finish.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto saved = save_to_history(app, big);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    EXPECT_EQ(test::read_file(file), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_dir))
        ++files;
    // Only history.json is left, so no partial file remains beside it.
    EXPECT_EQ(files, 1u);
}

TEST(HistoryReply, CompactWithKeysInFieldOrder) {
    HistoryItem item = entry("a");
    // An item_type other than image is kept as written in the compact reply.
    item.item_type = "music";
    EXPECT_EQ(history_to_json({item}).dump(),
              R"([{"id":"a","prompt":"","negative_prompt":"","timestamp":1,"image_url":"",)"
              R"("width":512,"height":512,"audio_url":"","video_url":"","threed_url":"",)"
              R"("item_type":"music"}])");
    EXPECT_EQ(history_to_json({}).dump(), "[]");
}

} // namespace
